/*
 * Carries the launcher's startup notification id from the environment to GDK's display. The
 * variable is removed once read, so programs started later do not inherit it.
 */
#include "platform/gtk/startup_id.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace tovaren::platform::gtk {

std::string take_startup_id() {
  const char* value = g_getenv("DESKTOP_STARTUP_ID");
  if (value == nullptr) return {};
  std::string id = value;
  g_unsetenv("DESKTOP_STARTUP_ID");
  return id;
}

void give_startup_id_to_gdk(const std::string& id) {
  // Skipped for an empty id, an id that is not valid UTF-8, or no default display; only the X11 or
  // Wayland backend in use gets the id.
  if (id.empty() || !g_utf8_validate(id.c_str(), -1, nullptr)) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id.c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id.c_str());
#endif
}

}  // namespace tovaren::platform::gtk
