// The GTK 3 + WebKitGTK 4.1 application behind the platform interface.
// Everything that touches GTK runs on the main thread; the object itself may
// be released last by any thread, so its destructor touches no GTK object:
// shutdown() does that on the main thread when the loop has ended.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/observer.h"
#include "platform/gtk/unique_app.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

namespace tovaren::platform::gtk {

class AppWindow;

struct SchemeRegistration {
  std::string scheme;
  SchemeHandler handler;
};

class GtkApp : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  struct Parts {
    AppIdentity identity;
    WindowEventHandler window_events;
    std::vector<SchemeRegistration> schemes;
    runtime::Runtime* runtime = nullptr;  // owned by the builder, outlives every task
    std::unique_ptr<UniqueApp> unique;    // registered on the session bus, if it was
    bool software_drawing = false;        // see software_drawing.h
  };

  explicit GtkApp(Parts parts);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  // After gtk_init: web context, schemes, icon.
  Status start();
  // Runs the loop until quit; the hook runs once when the loop is ready.
  int run(const SetupHook& setup);
  // After the loop: closes windows and dialogs, drops GTK objects.
  void shutdown();

  // ---- App
  bool run_on_main(std::function<void()> f) override;
  void spawn(std::function<void()> f) override;
  Result<std::filesystem::path> app_data_dir() override;
  Status create_window(WindowSettings settings) override;
  std::shared_ptr<Window> window(const std::string& label) override;
  Status set_menu(const Menu& menu) override;
  void on_menu_event(std::function<void(const std::string& id)> handler) override;
  void message(const std::string& title, const std::string& text) override;
  bool ask(const std::string& title, const std::string& text, const std::string& accept,
           const std::string& decline) override;
  bool open_link(const std::string& url) override;
  void quit(int status) override;
  [[noreturn]] void restart(RestartFailed if_it_fails) override;

  // ---- for the backend's own parts; those not marked "any thread" check that
  // they run on the main thread
  const std::shared_ptr<MainThread>& main_thread() const { return main_thread_; }  // any thread
  Observer& observer() { return *observer_; }                                    // any thread
  const AppIdentity& identity() const { return identity_; }                     // any thread
  bool software_drawing() const { return software_drawing_; }                   // any thread
  WebKitWebContext* web_context() const {
    assert_main_thread();
    return web_context_.get();
  }
  void menu_activated(const std::string& id);
  void window_event(const std::string& label, WindowEvent event);
  void window_destroyed(const std::string& label);
  void show_about(GtkWindow* parent);
  // Another launch handed over: bring the windows forward.
  void present_windows(const std::string& startup_id);

 private:
  Status make_web_context();
  void register_schemes();
  void close_all_windows();
  // Shows a message or question from the main thread; `done` gets the answer.
  void show_dialog(DialogShown dialog, std::function<void(bool)> done);
  bool dialog_from_worker(DialogShown dialog);
  [[noreturn]] void exec_again();

  AppIdentity identity_;
  WindowEventHandler window_events_;
  std::vector<std::unique_ptr<SchemeRegistration>> schemes_;
  runtime::Runtime* runtime_;
  std::filesystem::path program_path_;  // captured at start, before an update can move the file
  std::shared_ptr<Observer> observer_;  // before the main thread, which times its tasks with it
  std::shared_ptr<MainThread> main_thread_;
  std::unique_ptr<UniqueApp> unique_;
  const bool software_drawing_;

  // Main-thread state.
  GObjectPtr<WebKitWebContext> web_context_;
  GMainLoop* loop_ = nullptr;
  std::map<std::string, std::shared_ptr<AppWindow>> windows_by_label_;
  std::shared_ptr<const Menu> menu_;
  std::function<void(const std::string&)> menu_handler_;
  std::vector<GtkWidget*> open_dialogs_;
  bool shut_down_ = false;

  // Any thread.
  mutable std::mutex windows_mutex_;  // guards the map for window() from workers
  std::atomic<int> exit_status_{0};
  std::atomic<bool> restart_requested_{false};
  RestartFailed restart_failed_;  // written before restart_requested_ is set, read after it is seen
};

}  // namespace tovaren::platform::gtk
