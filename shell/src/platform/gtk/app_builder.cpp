// make_app_builder() for GTK 3 + WebKitGTK 4.1.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/software_drawing.h"
#include "platform/gtk/startup_id.h"

namespace tovaren::platform {
namespace gtk {
namespace {

class GtkAppBuilder : public AppBuilder {
 public:
  // Whoever makes the builder runs the toolkit.
  GtkAppBuilder(bool software_drawing, std::string startup_id)
      : software_drawing_(software_drawing), startup_id_(std::move(startup_id)) {
    mark_main_thread();
  }
  GtkAppBuilder(const GtkAppBuilder&) = delete;
  GtkAppBuilder& operator=(const GtkAppBuilder&) = delete;

  ~GtkAppBuilder() override {
    assert_main_thread();
    if (app_) app_->shutdown();
    runtime_.reset();            // waits for the tasks still under way; none can wait on the loop any more
    // What those tasks offered the closed loop (answers that came too late)
    // is released here, on the main thread.
    if (app_) app_->main_thread()->close();
    app_.reset();
  }

  // The link opener, the message dialogs and the updater are capabilities
  // of the App itself here: a registration has nothing to switch on.
  void plugin(Plugin /*plugin*/) override {}
  void on_window_event(WindowEventHandler handler) override { window_events_ = std::move(handler); }
  void register_scheme(std::string scheme, SchemeHandler handler) override {
    schemes_.push_back({std::move(scheme), std::move(handler)});
  }
  void setup(SetupHook hook) override { setup_ = std::move(hook); }

  Uniqueness register_unique(const std::string& identifier) override {
    if (app_ || unique_) return Uniqueness::Failed;
    unique_ = std::make_unique<UniqueApp>();
    const Uniqueness found = unique_->register_on_bus(identifier, startup_id_);
    if (found == Uniqueness::Failed) unique_.reset();
    return found;
  }

  void hand_over() override {
    if (unique_) unique_->hand_over();
  }

  Result<AppHandle> build(AppIdentity identity) override {
    using R = Result<AppHandle>;
    if (app_) return R::failure("the application was built already");
    // Before gtk_init, so that GTK, Mesa and GStreamer name their files after it.
    if (!identity.identifier.empty()) g_set_prgname(identity.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return R::failure("GTK could not start (is there a display?)");
    give_startup_id_to_gdk(startup_id_);
    // After gtk_init, which sets the class from the program name with its
    // first letter capitalised: the window's class is the identifier, as the
    // desktop entry's StartupWMClass names it.
    if (!identity.identifier.empty()) gdk_set_program_class(identity.identifier.c_str());
    GtkApp::Parts parts;
    parts.identity = std::move(identity);
    parts.window_events = window_events_;
    parts.schemes = schemes_;
    parts.runtime = runtime_.get();
    parts.unique = std::move(unique_);
    parts.software_drawing = software_drawing_;
    auto app = std::make_shared<GtkApp>(std::move(parts));
    if (auto started = app->start(); !started) {
      app->shutdown();
      return R::failure(started.error());
    }
    app_ = app;
    return AppHandle(app);
  }

  int run() override {
    if (!app_) {
      std::fprintf(stderr, "Failed to setup app: the application was not built\n");
      return 101;
    }
    return app_->run(setup_);
  }

 private:
  const bool software_drawing_;
  const std::string startup_id_;
  WindowEventHandler window_events_;
  std::vector<SchemeRegistration> schemes_;
  SetupHook setup_;
  std::unique_ptr<UniqueApp> unique_;
  std::unique_ptr<runtime::Runtime> runtime_ = std::make_unique<runtime::Runtime>();
  std::shared_ptr<GtkApp> app_;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<AppBuilder> make_app_builder() {
  // The program's first step, before any thread of its own, GLib's or GTK's
  // exists: the only moment at which it may change its environment.
  const bool software_drawing = gtk::draws_in_software();
  gtk::leave_opengl_out_of_gdk(software_drawing);
  std::string startup_id = gtk::take_startup_id();
  return std::make_unique<gtk::GtkAppBuilder>(software_drawing, std::move(startup_id));
}

}  // namespace tovaren::platform
