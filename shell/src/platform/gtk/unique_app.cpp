#include "platform/gtk/unique_app.h"

#include <utility>

#include "platform/gtk/main_thread.h"

namespace tovaren::platform::gtk {
namespace {

// GApplication carries the launcher's startup id only in platform data, which
// a plain GApplication neither sends nor reads: this subclass does both, the
// way GtkApplication does, without needing the toolkit to be started.
struct TovarenUniqueApp {
  GApplication parent_instance;
  gchar* startup_id;         // of the activation being emitted, primary side
  gchar* launch_startup_id;  // of this launch, remote side
};

struct TovarenUniqueAppClass {
  GApplicationClass parent_class;
};

TovarenUniqueApp* self_of(gpointer object) { return static_cast<TovarenUniqueApp*>(object); }

GApplicationClass* parent_class() { return G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION)); }

void unique_app_init(GTypeInstance* instance, gpointer) {
  self_of(instance)->startup_id = nullptr;
  self_of(instance)->launch_startup_id = nullptr;
}

void unique_app_finalize(GObject* object) {
  g_clear_pointer(&self_of(object)->startup_id, g_free);
  g_clear_pointer(&self_of(object)->launch_startup_id, g_free);
  G_OBJECT_CLASS(parent_class())->finalize(object);
}

// Remote side: the id that the desktop gave this launch goes to the primary.
void unique_app_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  if (parent_class()->add_platform_data) parent_class()->add_platform_data(app, builder);
  const char* id = self_of(app)->launch_startup_id;                         // X11 launchers
  if (id == nullptr || *id == '\0') id = g_getenv("XDG_ACTIVATION_TOKEN");  // Wayland launchers
  if (id != nullptr && *id != '\0') {
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(id));
  }
}

// Primary side: kept for the activate handler that this emission runs.
void unique_app_before_emit(GApplication* app, GVariant* platform_data) {
  if (parent_class()->before_emit) parent_class()->before_emit(app, platform_data);
  auto* self = self_of(app);
  g_clear_pointer(&self->startup_id, g_free);
  const char* id = nullptr;
  if (platform_data != nullptr && g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id)) {
    self->startup_id = g_strdup(id);
  }
}

void unique_app_after_emit(GApplication* app, GVariant* platform_data) {
  if (parent_class()->after_emit) parent_class()->after_emit(app, platform_data);
  g_clear_pointer(&self_of(app)->startup_id, g_free);
}

void unique_app_class_init(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = unique_app_finalize;
  auto* app_class = G_APPLICATION_CLASS(klass);
  app_class->add_platform_data = unique_app_add_platform_data;
  app_class->before_emit = unique_app_before_emit;
  app_class->after_emit = unique_app_after_emit;
}

GType unique_app_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_APPLICATION, g_intern_static_string("TovarenUniqueApp"), static_cast<guint>(sizeof(TovarenUniqueAppClass)),
      unique_app_class_init, static_cast<guint>(sizeof(TovarenUniqueApp)), unique_app_init, GTypeFlags{});
  return type;
}

void on_activate(GApplication* app, gpointer data) {
  auto* unique = static_cast<UniqueApp*>(data);
  const char* id = self_of(app)->startup_id;
  try {
    unique->present(id ? id : "");
  } catch (...) {
    // Nothing may leave a GLib callback.
  }
}

}  // namespace

UniqueApp::~UniqueApp() {
  if (app_ && activate_handler_ != 0) g_signal_handler_disconnect(app_.get(), activate_handler_);
}

Uniqueness UniqueApp::register_on_bus(const std::string& identifier, const std::string& startup_id) {
  assert_main_thread();
  if (app_) return Uniqueness::Failed;  // registered once per process
  if (!g_application_id_is_valid(identifier.c_str())) return Uniqueness::Failed;
#if GLIB_CHECK_VERSION(2, 74, 0)
  constexpr auto kFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
  constexpr auto kFlags = G_APPLICATION_FLAGS_NONE;
#endif
  GObjectPtr<GApplication> app(G_APPLICATION(
      g_object_new(unique_app_type(), "application-id", identifier.c_str(), "flags", kFlags, nullptr)));
  if (!startup_id.empty()) self_of(app.get())->launch_startup_id = g_strdup(startup_id.c_str());
  // Connected before registering: an activation must never find no handler.
  activate_handler_ = g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), this);
  GError* raw_error = nullptr;
  const gboolean registered = g_application_register(app.get(), nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (!registered) {
    g_signal_handler_disconnect(app.get(), std::exchange(activate_handler_, 0));
    return Uniqueness::Failed;
  }
  app_ = std::move(app);
  identifier_ = identifier;
  if (g_application_get_is_remote(app_.get())) return Uniqueness::Remote;
  // Without a session bus GApplication goes on as a plain, non-unique one.
  return g_application_get_dbus_connection(app_.get()) != nullptr ? Uniqueness::Primary : Uniqueness::NoBus;
}

void UniqueApp::hand_over() {
  assert_main_thread();
  if (!app_ || !g_application_get_is_remote(app_.get())) return;
  g_application_activate(app_.get());
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_.get())) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

void UniqueApp::on_present(Present present) {
  assert_main_thread();
  present_ = std::move(present);
}

void UniqueApp::present(const std::string& startup_id) {
  assert_main_thread();
  if (present_) present_(startup_id);
}

void UniqueApp::release_name() {
  assert_main_thread();
  if (!app_ || g_application_get_is_remote(app_.get())) return;
  GDBusConnection* bus = g_application_get_dbus_connection(app_.get());
  if (bus == nullptr) return;
  // Waited for: once the bus has answered, the name is free for the new image.
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName",
                                                g_variant_new("(s)", identifier_.c_str()), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (reply != nullptr) g_variant_unref(reply);
}

}  // namespace tovaren::platform::gtk
