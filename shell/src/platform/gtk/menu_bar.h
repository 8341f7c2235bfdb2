// Turns the plain menu model into a GtkMenuBar for one window. Predefined
// kinds that a Linux desktop has no counterpart for (services, hide others,
// show all) stay in the model but are not shown; separators that would then
// stand at an edge or next to another separator are left out too.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/platform.h"

namespace tovaren::platform::gtk {

struct MenuActions {
  std::function<void(PredefinedKind)> predefined;
  std::function<void(const std::string& id)> own;
};

bool shown_on_linux(PredefinedKind kind);

// The usual key of a predefined kind (GDK keyval and modifiers); keyval 0 when it has none.
struct Accelerator {
  guint key = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
};
Accelerator accelerator_of(PredefinedKind kind);
// "CmdOrCtrl+Shift+U" and the like; keyval 0 when it cannot be read.
Accelerator parse_shortcut(const std::string& text);

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group, const MenuActions& actions);

}  // namespace tovaren::platform::gtk
