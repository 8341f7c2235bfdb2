/*
 * Shows a non-blocking message dialog and reports its answer through `done`. A BoxState attached
 * to the dialog as object data holds `done`, the timeout source and how the answer came, and it is
 * freed with the dialog. The response handler finishes the state and then destroys the dialog. The
 * destroy handler covers a dialog that goes away unanswered. The timeout marks the answer as
 * Timeout and sends a decline response.
 */
#include "platform/gtk/message_box.h"

#include <memory>
#include <utility>

#include "platform/gtk/main_thread.h"

namespace tovaren::platform::gtk {
namespace {

struct BoxState {
  std::function<void(bool, AnswerSource)> done;
  guint timeout_source = 0;
  AnswerSource how = AnswerSource::User;

  // `done` is moved out before the call, so every later finish does nothing and the destroy after
  // a response cannot report twice. The timeout is removed first, so on_timeout never runs for a
  // dialog that is gone.
  void finish(bool answer, AnswerSource how_answered) {
    if (timeout_source != 0) {
      g_source_remove(timeout_source);
      timeout_source = 0;
    }
    if (!done) return;
    auto call = std::move(done);
    done = nullptr;
    try {
      call(answer, how_answered);
    } catch (...) {
      // Nothing unwinds into GTK.
    }
  }
};

constexpr const char* kStateKey = "tovaren-message-box";

BoxState* state_of(GtkWidget* widget) { return static_cast<BoxState*>(g_object_get_data(G_OBJECT(widget), kStateKey)); }

void on_response(GtkDialog* dialog, gint response, gpointer) {
  // Any response other than the accept button counts as no, including a closed window.
  if (BoxState* state = state_of(GTK_WIDGET(dialog))) state->finish(response == GTK_RESPONSE_ACCEPT, state->how);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget* widget, gpointer) {
  if (BoxState* state = state_of(widget)) state->finish(false, AnswerSource::Closed);
}

gboolean on_timeout(gpointer data) {
  auto* dialog = static_cast<GtkWidget*>(data);
  if (BoxState* state = state_of(dialog)) {
    // Cleared before the response so that finish does not remove the source now running, which
    // ends itself by returning G_SOURCE_REMOVE.
    state->timeout_source = 0;
    state->how = AnswerSource::Timeout;
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkWidget* show_message_box(const DialogShown& dialog, const MessageBoxOptions& options,
                            std::function<void(bool answer, AnswerSource how)> done) {
  assert_main_thread();
  auto flags = options.parent ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                              : static_cast<GtkDialogFlags>(0);
  GtkWidget* box = gtk_message_dialog_new(options.parent, flags, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                          dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  if (!options.parent) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  // The decline button, when there is one, is added before the accept button. With no labels at
  // all, the accept button reads OK.
  if (dialog.buttons.size() > 1) gtk_dialog_add_button(GTK_DIALOG(box), dialog.buttons[1].c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(box), dialog.buttons.empty() ? "OK" : dialog.buttons[0].c_str(),
                        GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);

  auto state = std::make_unique<BoxState>();
  state->done = std::move(done);
  if (options.timeout) {
    state->timeout_source = g_timeout_add(static_cast<guint>(options.timeout->count()), on_timeout, box);
  }
  g_object_set_data_full(G_OBJECT(box), kStateKey, state.release(),
                         [](gpointer p) { std::unique_ptr<BoxState> owned(static_cast<BoxState*>(p)); });
  g_signal_connect(box, "response", G_CALLBACK(on_response), nullptr);
  g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), nullptr);
  gtk_widget_show_all(box);
  gtk_window_present(GTK_WINDOW(box));
  return box;
}

}  // namespace tovaren::platform::gtk
