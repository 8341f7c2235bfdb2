// The program as a unique application on the user's session bus (GIO's
// GApplication): the first process owns the identifier's name, a later launch
// finds it remote and hands over; the owner is asked to present its windows,
// with the launcher's startup-notification id so that the desktop lets the
// window come forward. Each call checks that it runs on the main thread.
// Registration needs no display, so a launch that hands over never starts the
// toolkit.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/platform.h"

namespace tovaren::platform::gtk {

class UniqueApp {
 public:
  // Called on the main thread when another launch hands over; the text is the
  // launcher's startup-notification id, empty when it gave none.
  using Present = std::function<void(const std::string& startup_id)>;

  UniqueApp() = default;
  ~UniqueApp();
  UniqueApp(const UniqueApp&) = delete;
  UniqueApp& operator=(const UniqueApp&) = delete;

  // `startup_id` is this launch's startup-notification id, handed to the
  // running instance if there is one (see startup_id.h).
  Uniqueness register_on_bus(const std::string& identifier, const std::string& startup_id);
  void hand_over();

  // Primary only: what activation does; an empty function ends it.
  void on_present(Present present);
  // Runs what on_present() set; the activate handler's way in.
  void present(const std::string& startup_id);
  // Gives up the name before the process becomes another program (restart),
  // so that the new image can take it at once.
  void release_name();

 private:
  GObjectPtr<GApplication> app_;
  std::string identifier_;
  Present present_;
  gulong activate_handler_ = 0;
};

}  // namespace tovaren::platform::gtk
