// An asynchronous GtkMessageDialog with one or two buttons. Never
// gtk_dialog_run: a nested loop would outlive the application's quit.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/gtk/observer.h"

namespace tovaren::platform::gtk {

struct MessageBoxOptions {
  GtkWindow* parent = nullptr;  // modal over it when set
  std::optional<std::chrono::milliseconds> timeout;  // answers no by itself after this
};

// `dialog.buttons` holds the accept label and, for a question,
// the decline label. `done` is called exactly once, on the main thread, with
// true only for the accept button and how the answer came (User, Timeout,
// or Closed when the dialog went away unanswered).
GtkWidget* show_message_box(const DialogShown& dialog, const MessageBoxOptions& options,
                            std::function<void(bool answer, AnswerSource how)> done);

}  // namespace tovaren::platform::gtk
