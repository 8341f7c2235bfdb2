// The setup hook: makes the shell state, the menu, the first update check and
// the main window, once, on the main thread when the event loop is ready.
#pragma once

#include "common/result.h"
#include "platform/platform.h"

namespace tovaren {

// A fatal road writes its message to standard error and quits the loop with
// status 101; an error returned ends the program the same way after the
// platform's "Failed to setup app: ".
Status setup_app(const platform::AppHandle& app);

}  // namespace tovaren
