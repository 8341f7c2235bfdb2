// The application menu: one model, shown as a menu bar in every window,
// replaced whole by each set_menu and given to windows made later too.
#include "platform/gtk/app_window.h"
#include "platform/gtk/gtk_app.h"

namespace tovaren::platform::gtk {

// Off the main thread, set_menu runs itself again on the main thread through main_thread_->call
// and waits for that result. The menu is captured by value, so the caller's reference need not
// outlive the call. An empty result means the loop took no more calls, and it is reported as the
// application having ended.
Status GtkApp::set_menu(const Menu& menu) {
  if (!main_thread_->is_main()) {
    auto self = shared_from_this();
    auto status = main_thread_->call<Status>([self, menu] { return self->set_menu(menu); });
    return status ? *status : fail_status("the application has ended");
  }
  if (shut_down_) return fail_status("the application has ended");
  menu_ = std::make_shared<const Menu>(menu);
  // The windows are copied out under windows_mutex_ and installed after the lock is released, so
  // no GTK work in install_menu runs while the mutex is held.
  std::vector<std::shared_ptr<AppWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, window] : windows_by_label_) windows.push_back(window);
  }
  for (auto& window : windows) window->install_menu(menu_.get());
  observer_->menu_installed(menu);
  return ok_status();
}

void GtkApp::on_menu_event(std::function<void(const std::string& id)> handler) {
  auto self = shared_from_this();
  // The handler is stored by a task on the main thread, which is the thread where menu_activated
  // reads menu_handler_.
  main_thread_->run([self, handler = std::move(handler)]() mutable { self->menu_handler_ = std::move(handler); });
}

void GtkApp::menu_activated(const std::string& id) {
  assert_main_thread();
  if (!menu_handler_) return;
  auto handler = menu_handler_;  // the handler may replace itself
  ShellCall call(*observer_, "menu");
  try {
    handler(id);
  } catch (...) {
    // A handler's failure stays with the handler.
  }
}

void GtkApp::show_about(GtkWindow* parent) {
  assert_main_thread();
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(dialog, identity_.product_name.c_str());
  gtk_about_dialog_set_version(dialog, identity_.version.c_str());
  // The default icon list is a new list, but its pixbufs belong to GTK: only the list is freed,
  // after its first icon has been set as the logo.
  if (GList* icons = gtk_window_get_default_icon_list()) {
    gtk_about_dialog_set_logo(dialog, GDK_PIXBUF(icons->data));
    g_list_free(icons);
  }
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(about), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
  }
  // Any response, the close button included, destroys the dialog, so nothing else has to own it.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(about);
}

}  // namespace tovaren::platform::gtk
