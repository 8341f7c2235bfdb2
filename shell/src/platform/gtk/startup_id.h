// The desktop's startup-notification id of this launch (DESKTOP_STARTUP_ID).
// GDK reads it when it opens the display and then takes the variable out of
// the environment, so that the programs this one starts do not inherit it;
// by then the session bus's threads run, and other threads may read the
// environment. So the program takes it out itself at its first step, and
// hands it to GDK and to the hand-over to the running instance.
#pragma once

#include <string>

namespace tovaren::platform::gtk {

// The program's first step, while no thread of its own, GLib's or GTK's
// exists: the id, empty when the launcher gave none, out of the environment.
std::string take_startup_id();

// Once the display is open: GDK completes the launch's startup notification
// with it when the first window shows, as it would have from the variable.
void give_startup_id_to_gdk(const std::string& id);

}  // namespace tovaren::platform::gtk
