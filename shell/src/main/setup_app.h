// The setup hook: makes the shell state, the menu, the first update check and
// the main window, once, on the main thread when the event loop is ready.
#pragma once

#include <memory>

#include "common/result.h"
#include "platform/platform.h"
#include "updates/start_recovery.h"
#include "updates/updater.h"

namespace tovaren {

// A fatal road writes its message to standard error and quits the loop with
// status 101; an error returned ends the program the same way after the
// platform's "Failed to setup app: ". `updater` serves the start-up check
// and the menu item; `start` is what the start found about an update
// (start_version_at_start), finished once the window is made.
Status setup_app(const platform::AppHandle& app, std::shared_ptr<const updates::UpdaterEnvironment> updater,
                 updates::StartRecovery start = {});

}  // namespace tovaren
