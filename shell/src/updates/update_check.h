// The update check as the user sees it: one check at a time, started by setup
// (quietly) and by the menu item (on the user's request). Every dialog picks
// its language from the page's last report at the moment it is built.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "updates/updater.h"

namespace tovaren {

// Returns at once. When a check is already under way the request is dropped
// without any sign; otherwise run_update_check is spawned on the app's
// runtime with the updater's collaborators, which the program's start made.
void start_update_check(platform::AppHandle app, bool user_initiated,
                        std::shared_ptr<const updates::UpdaterEnvironment> environment);

namespace updates {

// The task: check, offer, download, ask again, install, restart. Ends with
// update_check_running stored false on every way out but the restart. Where
// no update can be installed (why_updates_cannot_install) it asks nothing:
// the check from the menu says why, the start-up check is silent.
void run_update_check(platform::AppHandle app, bool user_initiated, const UpdaterEnvironment& environment);

// One informational dialog with the title of the current language; returns
// when it was closed.
void show_update_info(platform::App& app, const std::string& text);

// The install-failure dialog: its text, a line feed and the description.
void show_install_failure(platform::App& app, const std::string& description);

}  // namespace updates
}  // namespace tovaren
