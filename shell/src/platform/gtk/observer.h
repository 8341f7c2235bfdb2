// What the backend tells an outside observer. The program gets the silent
// observer (observer_silent.cpp); only the e2e build links e2e_record.cpp,
// whose observer writes a record of what the window showed and decided, times
// the shell's own calls on the main thread, may answer dialogs from a script
// and may name the main window's first page. The release program carries
// none of that code.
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
  // The page a new window opens on: the one the shell asked for, unless this
  // build names another.
  virtual std::string window_page(const WindowSettings& settings) { return settings.url; }
  virtual void navigation_decided(const std::string& /*window*/, const std::string& /*url*/, bool /*allowed*/) {}
  virtual void page_loaded(const std::string& /*window*/, const std::string& /*url*/) {}

  // A dialog answer given without asking the user, if any.
  virtual std::optional<bool> scripted_answer() { return std::nullopt; }
  // How long a shown dialog waits before it answers no by itself, if at all.
  virtual std::optional<std::chrono::milliseconds> dialog_timeout() { return std::nullopt; }
  // Whether page console messages go to standard output.
  virtual bool console_to_stdout() { return false; }

  // The main thread runs the shell's own code from shell_call_began to
  // shell_call_ended: each place where the backend calls into the shell
  // (a scheme request, a navigation decision, a menu action, a dialog's
  // answer, a task posted to the main thread, a window event). Calls nest;
  // the outermost one holds the thread. Main thread only.
  virtual void shell_call_began(const char* /*what*/) {}
  virtual void shell_call_ended() {}
};

// One call into the shell's own code on the main thread, for its whole scope.
class ShellCall {
 public:
  ShellCall(Observer& observer, const char* what) : observer_(observer) { observer_.shell_call_began(what); }
  ~ShellCall() { observer_.shell_call_ended(); }
  ShellCall(const ShellCall&) = delete;
  ShellCall& operator=(const ShellCall&) = delete;

 private:
  Observer& observer_;
};

std::shared_ptr<Observer> make_observer();

}  // namespace tovaren::platform::gtk
