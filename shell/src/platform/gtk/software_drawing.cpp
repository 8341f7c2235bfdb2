#include "platform/gtk/software_drawing.h"

#include <gdk/gdk.h>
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

void leave_opengl_out_of_gdk(bool software_drawing) {
  if (!software_drawing || g_getenv("GDK_GL") != nullptr) return;
  if (!g_setenv("GDK_GL", "disable", TRUE)) return;
  // GDK reads GDK_GL in its argument pre-parse, which gtk_init runs again
  // later: a variable gone by then leaves what the first parse set. The
  // programs this one starts (the web processes, the browser that opens a
  // link, the program itself on a restart) find the environment as it was.
  gdk_parse_args(nullptr, nullptr);
  g_unsetenv("GDK_GL");
}

}  // namespace tovaren::platform::gtk
