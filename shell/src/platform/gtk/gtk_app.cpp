/*
 * Runs the GTK application's lifetime. The constructor binds a MainThread to the constructing
 * thread, start() prepares the name, icon, web context and schemes, and run() spins a GLib loop
 * whose first high-priority idle call runs the setup hook. Windows sit in a label-keyed map under
 * windows_mutex_ so workers can look them up, while creation is always bounced onto the main
 * thread. Destroying the last window quits the loop. After the loop, run() closes the task gate,
 * tears down GTK objects through shutdown() and calls exec_again() if a restart was requested.
 */
#include "platform/gtk/gtk_app.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/gtk/app_window.h"

namespace tovaren::platform::gtk {
namespace {

void set_default_icon(const std::uint8_t* rgba) {
  if (rgba == nullptr) return;
  constexpr int kSide = 32;
  // Wraps the caller's bytes without copying and with no destroy callback: 32×32 pixels with
  // alpha, rows of 32*4 = 128 bytes, so rgba must hold 4096 bytes.
  GObjectPtr<GdkPixbuf> borrowed(gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide, kSide * 4,
                                                          nullptr, nullptr));
  if (!borrowed) return;
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_copy(borrowed.get()));  // the caller's bytes are not ours to keep
  if (icon) gtk_window_set_default_icon(icon.get());
}

// Prefers the target of /proc/self/exe; otherwise it makes the first argument absolute against the
// current directory. It returns an empty path when there are no arguments or absolute() fails.
std::filesystem::path program_path(const std::vector<std::string>& args) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return path;
  if (!args.empty()) return std::filesystem::absolute(args.front(), error);
  return {};
}

}  // namespace

GtkApp::GtkApp(Parts parts)
    : identity_(std::move(parts.identity)),
      window_events_(std::move(parts.window_events)),
      runtime_(parts.runtime),
      program_path_(program_path(identity_.args)),
      observer_(make_observer()),
      main_thread_(std::make_shared<MainThread>(observer_)),
      unique_(std::move(parts.unique)),
      software_drawing_(parts.software_drawing) {
  // Each registration is heap-allocated, so its address stays fixed as the vector grows.
  for (auto& scheme : parts.schemes) schemes_.push_back(std::make_unique<SchemeRegistration>(std::move(scheme)));
}

GtkApp::~GtkApp() = default;

Status GtkApp::start() {
  assert_main_thread();
  if (!identity_.product_name.empty()) g_set_application_name(identity_.product_name.c_str());
  set_default_icon(identity_.icon_rgba);
  // On failure the schemes stay unregistered and no present handler is installed.
  if (auto made = make_web_context(); !made) return made;
  register_schemes();
  if (unique_) {
    // The handler captures a raw this; shutdown() clears it before any GTK object is dropped.
    unique_->on_present([this](const std::string& startup_id) {
      ShellCall call(*observer_, "present");
      present_windows(startup_id);
    });
  }
  return ok_status();
}

int GtkApp::run(const SetupHook& setup) {
  assert_main_thread();
  loop_ = g_main_loop_new(nullptr, FALSE);
  struct SetupCall {
    GtkApp* app;
    const SetupHook* hook;
  } call{this, &setup};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<SetupCall*>(data);
        if (!*c->hook) return G_SOURCE_REMOVE;
        Status status = fail_status("setup did not finish");
        ShellCall shell_call(*c->app->observer_, "setup");
        try {
          status = (*c->hook)(c->app->shared_from_this());
        } catch (const std::exception& e) {
          status = fail_status(e.what());
        } catch (...) {
          status = fail_status("unknown failure");
        }
        if (!status) {
          std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
          std::fflush(stderr);
          // A failed setup ends the loop with exit status 101.
          c->app->exit_status_ = 101;
          g_main_loop_quit(c->app->loop_);
        }
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  g_main_loop_run(loop_);
  main_thread_->close();  // release workers waiting on the loop
  // The flag is read before shutdown(), and exec_again() runs only once GTK objects are gone.
  const bool again = restart_requested_.load();
  shutdown();
  if (again) exec_again();
  return exit_status_.load();
}

void GtkApp::shutdown() {
  assert_main_thread();
  // A second call, such as one after run() already shut down, does nothing.
  if (shut_down_) return;
  shut_down_ = true;
  main_thread_->close();
  if (unique_) unique_->on_present(nullptr);
  close_all_windows();
  // It iterates over a copy, so the loop stays valid if open_dialogs_ changes while a dialog is
  // destroyed.
  for (GtkWidget* dialog : std::vector<GtkWidget*>(open_dialogs_)) gtk_widget_destroy(dialog);
  open_dialogs_.clear();
  menu_handler_ = nullptr;
  web_context_.reset();
  if (loop_) {
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
}

void GtkApp::close_all_windows() {
  assert_main_thread();
  std::vector<std::shared_ptr<AppWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, window] : windows_by_label_) windows.push_back(window);
  }
  // Windows are destroyed after the lock is released, so code that re-enters window_destroyed can
  // take windows_mutex_ again.
  for (auto& window : windows) window->destroy();
}

bool GtkApp::run_on_main(std::function<void()> f) { return main_thread_->run(std::move(f)); }

void GtkApp::spawn(std::function<void()> f) {
  // Without a runtime the task is silently dropped.
  if (runtime_) runtime_->spawn(std::move(f));
}

Result<std::filesystem::path> GtkApp::app_data_dir() { return platform::app_data_dir(identity_.identifier); }

Status GtkApp::create_window(WindowSettings settings) {
  if (!main_thread_->is_main()) {
    auto self = shared_from_this();
    auto status = main_thread_->call<Status>([self, settings = std::move(settings)]() mutable {
      return self->create_window(std::move(settings));
    });
    // An empty result means the closed gate refused the call.
    return status ? *status : fail_status("the application has ended");
  }
  if (shut_down_) return fail_status("the application has ended");
  {
    std::lock_guard lock(windows_mutex_);
    // Only the main thread inserts, so this duplicate check cannot race with another insertion.
    if (windows_by_label_.count(settings.label)) return fail_status("a window labelled " + settings.label + " exists");
  }
  // The observer may replace the URL before the window opens.
  settings.url = observer_->window_page(settings);
  observer_->window_created(settings);
  auto opened = AppWindow::open(*this, std::move(settings), menu_.get());
  if (!opened) return fail_status(opened.error());
  std::lock_guard lock(windows_mutex_);
  windows_by_label_[(*opened)->label()] = *opened;
  return ok_status();
}

std::shared_ptr<Window> GtkApp::window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_by_label_.find(label);
  if (it == windows_by_label_.end()) return nullptr;
  return it->second;
}

void GtkApp::present_windows(const std::string& startup_id) {
  if (shut_down_) return;
  std::vector<std::shared_ptr<AppWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, window] : windows_by_label_) windows.push_back(window);
  }
  for (auto& window : windows) window->present(startup_id);
}

void GtkApp::window_event(const std::string& label, WindowEvent event) {
  assert_main_thread();
  if (!window_events_) return;
  ShellCall call(*observer_, "window event");
  try {
    window_events_(*this, label, event);
  } catch (...) {
    // A handler's failure stays with the handler.
  }
}

void GtkApp::window_destroyed(const std::string& label) {
  assert_main_thread();
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex_);
    // The window is removed under the lock because window() may read the map from a worker.
    windows_by_label_.erase(label);
    none_left = windows_by_label_.empty();
  }
  // Closing the last window ends the application, as desktop users expect.
  if (none_left && !shut_down_) quit(0);
}

void GtkApp::quit(int status) {
  exit_status_ = status;
  auto self = shared_from_this();
  // From the main thread this quits at once; from a worker it is posted. After close() nothing
  // runs, but exit_status_ is still set.
  main_thread_->run([self] {
    if (self->loop_) g_main_loop_quit(self->loop_);
  });
}

}  // namespace tovaren::platform::gtk

namespace tovaren::platform {

Result<std::filesystem::path> app_data_dir(const std::string& identifier) {
  using R = Result<std::filesystem::path>;
  if (identifier.empty()) return R::failure("the application has no identifier");
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return R::failure("no user data directory");
  // It resolves to the user data directory joined with the identifier, e.g. ~/.local/share plus
  // "notes" gives ~/.local/share/notes.
  return std::filesystem::path(base) / identifier;
}

}  // namespace tovaren::platform
