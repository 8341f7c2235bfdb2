#include "platform/gtk/software_drawing.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace tovaren::platform::gtk {

bool draws_in_software() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

bool leave_opengl_out_of_gdk(bool software_drawing) {
  if (!software_drawing || g_getenv("GDK_GL") != nullptr) return false;
  return g_setenv("GDK_GL", "disable", TRUE) != FALSE;
}

}  // namespace tovaren::platform::gtk
