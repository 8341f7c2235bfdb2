// Message and question dialogs for worker tasks: the main thread shows an
// asynchronous dialog while the calling worker waits. A worker waiting when
// the application ends gets "no". On the main thread nothing may wait, so
// there the calls show nothing and answer no at once.
#include <algorithm>
#include <cstdio>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/message_box.h"

namespace tovaren::platform::gtk {

void GtkApp::message(const std::string& title, const std::string& text) {
  dialog_from_worker(DialogShown{DialogKind::Message, title, text, {"OK"}, false, {}});
}

bool GtkApp::ask(const std::string& title, const std::string& text, const std::string& accept,
                 const std::string& decline) {
  return dialog_from_worker(DialogShown{DialogKind::Ask, title, text, {accept, decline}, false, {}});
}

bool GtkApp::dialog_from_worker(DialogShown dialog) {
  if (main_thread_->is_main()) {
    std::fprintf(stderr, "tovaren: a blocking dialog was asked for on the main thread; answering no\n");
    return false;
  }
  auto self = shared_from_this();
  auto answer = main_thread_->await<bool>([self, dialog = std::move(dialog)](std::function<void(bool)> reply) {
    self->show_dialog(dialog, std::move(reply));
  });
  return answer.value_or(false);
}

void GtkApp::show_dialog(DialogShown dialog, std::function<void(bool)> done) {
  assert_main_thread();
  if (shut_down_) {
    done(false);
    return;
  }
  if (auto scripted = observer_->scripted_answer()) {
    dialog.answer = *scripted;
    dialog.how = AnswerSource::Script;
    observer_->dialog_answered(dialog);
    done(*scripted);
    return;
  }
  MessageBoxOptions options;
  options.timeout = observer_->dialog_timeout();
  auto self = shared_from_this();
  auto widget = std::make_shared<GtkWidget*>(nullptr);
  *widget = show_message_box(dialog, options,
                             [self, widget, dialog, done = std::move(done)](bool answer, AnswerSource how) mutable {
                               ShellCall call(*self->observer_, "dialog answer");
                               auto& open = self->open_dialogs_;
                               open.erase(std::remove(open.begin(), open.end(), *widget), open.end());
                               dialog.answer = answer;
                               dialog.how = how;
                               self->observer_->dialog_answered(dialog);
                               done(answer);
                             });
  open_dialogs_.push_back(*widget);
}

}  // namespace tovaren::platform::gtk
