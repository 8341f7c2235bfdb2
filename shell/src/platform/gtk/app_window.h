// One GtkWindow with its WebKitWebView. The GTK side lives on the main
// thread; the Window methods may be called from any thread and are carried
// over to it. After the window is destroyed they fail quietly.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/main_thread.h"
#include "platform/platform.h"

namespace tovaren::platform::gtk {

class GtkApp;

class AppWindow : public Window, public std::enable_shared_from_this<AppWindow> {
 public:
  // The window is shown and starts loading settings.url.
  static Result<std::shared_ptr<AppWindow>> open(GtkApp& app, WindowSettings settings, const Menu* menu);

  AppWindow(GtkApp& app, WindowSettings settings);
  ~AppWindow() override = default;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  std::string label() const override { return label_; }
  bool navigate(const std::string& url) override;
  std::optional<std::string> current_url() override;
  void evaluate_script(const std::string& script) override;

  // The GTK side; the first four check that they run on the main thread.
  void install_menu(const Menu* menu);
  // Shows the window (also when hidden or iconified), raises and focuses it.
  void present(const std::string& startup_id);
  void close();
  void destroy();
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return web_view_; }
  bool alive() const { return window_ != nullptr; }

 private:
  void build();
  void build_title_bar();
  void show_window_buttons_after_first_paint();
  void apply_background();
  void connect_signals();
  void run_predefined(PredefinedKind kind);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_first_draw(GtkWidget*, cairo_t*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  GtkApp& app_;
  std::shared_ptr<MainThread> main_thread_;
  const std::string label_;
  WindowSettings settings_;

  // Main thread; null once destroyed.
  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;  // vertical box: menu bar, web view
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  bool fullscreen_ = false;
  int last_width_ = 0, last_height_ = 0, last_x_ = 0, last_y_ = 0;
  // Reloads after the web process died, counted per minute.
  gint64 reloads_since_ = 0;
  int reloads_ = 0;
};

}  // namespace tovaren::platform::gtk
