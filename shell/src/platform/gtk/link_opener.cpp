// Hands a link to the desktop's default handler for its scheme, through GIO:
// the handler named by mimeapps.list (or the desktop portal inside a
// sandbox) is started and the call returns once the launch was accepted,
// never waiting for the browser to end. The text goes to the handler as one
// argument of its Exec line, never through a shell.
#include <gio/gio.h>

#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_app.h"

namespace tovaren::platform::gtk {

bool GtkApp::open_link(const std::string& url) {
  bool ok = false;
  // A handler's Exec line may hand the text on to a program that reads a
  // leading "-" as an option.
  if (!url.empty() && url.front() != '-') {
    GError* raw_error = nullptr;
    ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error) != FALSE;
    GErrorPtr error(raw_error);
  }
  observer_->link_opened(url, ok);
  return ok;
}

}  // namespace tovaren::platform::gtk
