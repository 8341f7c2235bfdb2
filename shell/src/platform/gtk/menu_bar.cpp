/*
 * Builds a GtkMenuBar from the menu model. Each submenu becomes a titled item holding a GtkMenu,
 * and each shown entry becomes a labelled item with its enabled state, accelerator and activate
 * handler. Predefined entries take fixed keys from accelerator_of and call MenuActions::predefined
 * with their kind. The app's own entries take a parsed shortcut and call MenuActions::own with
 * their id.
 */
#include "platform/gtk/menu_bar.h"

#include <memory>
#include <sstream>

#include "common/ascii.h"
#include "platform/gtk/main_thread.h"

namespace tovaren::platform::gtk {
namespace {

using Activate = std::function<void()>;

void run_activate(GtkMenuItem*, gpointer data) {
  try {
    (*static_cast<Activate*>(data))();
  } catch (...) {
    // A menu action never unwinds into GTK.
  }
}

void free_activate(gpointer data, GClosure*) { std::unique_ptr<Activate> owned(static_cast<Activate*>(data)); }

// The action is moved to the heap and handed to the signal connection. run_activate calls it on
// each activation, and free_activate deletes it when GLib destroys the closure.
void on_activate(GtkWidget* item, Activate action) {
  auto owned = std::make_unique<Activate>(std::move(action));
  g_signal_connect_data(item, "activate", G_CALLBACK(run_activate), owned.release(), free_activate,
                        static_cast<GConnectFlags>(0));
}

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
constexpr auto kNone = static_cast<GdkModifierType>(0);

void add_accelerator(GtkWidget* item, GtkAccelGroup* group, Accelerator accel) {
  // Key 0 means no accelerator: the kind has none, or the shortcut could not be read. With no
  // group there is nothing to register the key in.
  if (accel.key == 0 || group == nullptr) return;
  gtk_widget_add_accelerator(item, "activate", group, accel.key, accel.mods, GTK_ACCEL_VISIBLE);
}

GtkWidget* build_submenu(const Submenu& submenu, GtkAccelGroup* group, const MenuActions& actions) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), group);
  // A separator is only wished for, and it is written just before the next shown item, so a
  // leading, trailing or repeated one never appears. Example: Sep, A, Sep, Sep, Services, B, Sep
  // gives A, one separator, B.
  bool last_was_separator = true;  // no separator at the top
  bool separator_wanted = false;
  for (const MenuItem& item : submenu.items) {
    if (item.type == MenuItem::Type::Separator) {
      if (!last_was_separator) separator_wanted = true;
      last_was_separator = true;
      continue;
    }
    if (item.type == MenuItem::Type::Predefined && !shown_on_linux(item.kind)) continue;
    if (separator_wanted) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      separator_wanted = false;
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.type == MenuItem::Type::Predefined) {
      add_accelerator(widget, group, accelerator_of(item.kind));
      // Each handler copies the callback, so MenuActions need not outlive the menu. An empty
      // callback makes the click do nothing.
      on_activate(widget, [kind = item.kind, run = actions.predefined] {
        if (run) run(kind);
      });
    } else {
      if (item.shortcut) add_accelerator(widget, group, parse_shortcut(*item.shortcut));
      on_activate(widget, [id = item.id, run = actions.own] {
        if (run) run(id);
      });
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    last_was_separator = false;
  }
  GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
  gtk_widget_set_sensitive(title, submenu.enabled);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
  return title;
}

}  // namespace

bool shown_on_linux(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::Services:
    case PredefinedKind::HideOthers:
    case PredefinedKind::ShowAll:
      return false;
    default:
      return true;
  }
}

Accelerator accelerator_of(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::Quit: return {GDK_KEY_q, kCtrl};
    case PredefinedKind::Undo: return {GDK_KEY_z, kCtrl};
    case PredefinedKind::Redo: return {GDK_KEY_z, kCtrlShift};
    case PredefinedKind::Cut: return {GDK_KEY_x, kCtrl};
    case PredefinedKind::Copy: return {GDK_KEY_c, kCtrl};
    case PredefinedKind::Paste: return {GDK_KEY_v, kCtrl};
    case PredefinedKind::SelectAll: return {GDK_KEY_a, kCtrl};
    case PredefinedKind::Fullscreen: return {GDK_KEY_F11, kNone};
    case PredefinedKind::Minimize: return {GDK_KEY_m, kCtrl};
    case PredefinedKind::CloseWindow: return {GDK_KEY_w, kCtrl};
    default: return {};
  }
}

// Every token but the last must be a modifier, or the whole shortcut is refused; the Command and
// Super names map to Control. Example: "CmdOrCtrl+Shift+U" gives Control|Shift with key "u", which
// gdk_keyval_from_name reads as GDK_KEY_u.
Accelerator parse_shortcut(const std::string& text) {
  Accelerator accel;
  std::istringstream parts(text);
  std::string part;
  std::vector<std::string> tokens;
  while (std::getline(parts, part, '+')) tokens.push_back(part);
  if (tokens.empty()) return {};
  unsigned mods = 0;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string t = ascii_lowercase(tokens[i]);
    if (t == "cmdorctrl" || t == "commandorcontrol" || t == "ctrl" || t == "control" || t == "cmd" ||
        t == "command" || t == "super") {
      mods |= GDK_CONTROL_MASK;
    } else if (t == "shift") {
      mods |= GDK_SHIFT_MASK;
    } else if (t == "alt" || t == "option") {
      mods |= GDK_MOD1_MASK;
    } else {
      return {};
    }
  }
  std::string key = tokens.back();
  // A single character is lowercased, so "U" and "u" give the same keyval; longer names such as F5
  // go to GDK as written.
  if (key.size() == 1) key[0] = ascii_lower(key[0]);
  guint keyval = gdk_keyval_from_name(key.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return {};
  accel.key = keyval;
  accel.mods = static_cast<GdkModifierType>(mods);
  return accel;
}

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group, const MenuActions& actions) {
  assert_main_thread();
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_submenu(submenu, accel_group, actions));
  }
  return bar;
}

}  // namespace tovaren::platform::gtk
