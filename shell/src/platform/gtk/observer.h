// What the backend tells an outside observer. The program gets the silent
// observer (observer_silent.cpp); only the e2e build links e2e_record.cpp,
// whose observer writes a record for the end-to-end tests and may answer
// dialogs from a script. The release program carries none of that code.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tovaren::platform::gtk {

// An information message of the shell, a question of the shell, or a page's
// `confirm`.
enum class DialogKind { Message, Ask, Confirm };

// Where a dialog's answer came from: a scripted answer, the user's button,
// the dialog's own time limit, or the dialog going away unanswered.
enum class AnswerSource { Script, User, Timeout, Closed };

struct DialogShown {
  DialogKind kind = DialogKind::Message;
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  bool answer = false;
  AnswerSource how = AnswerSource::User;
};

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void menu_installed(const Menu& /*menu*/) {}
  virtual void dialog_answered(const DialogShown& /*dialog*/) {}
  virtual void link_opened(const std::string& /*url*/, bool /*ok*/) {}
  virtual void window_created(const WindowSettings& /*settings*/) {}
  // Lets a test open the first window on a page of its choice.
  virtual void adjust_window(WindowSettings& /*settings*/) {}
  virtual void navigation_decided(const std::string& /*window*/, const std::string& /*url*/, bool /*allowed*/) {}
  virtual void page_loaded(const std::string& /*window*/, const std::string& /*url*/) {}

  // A dialog answer given without asking the user, if any.
  virtual std::optional<bool> scripted_answer() { return std::nullopt; }
  // How long a shown dialog waits before it answers no by itself, if at all.
  virtual std::optional<std::chrono::milliseconds> dialog_timeout() { return std::nullopt; }
  // Whether page console messages go to standard output.
  virtual bool console_to_stdout() { return false; }
};

std::unique_ptr<Observer> make_observer();

}  // namespace tovaren::platform::gtk
