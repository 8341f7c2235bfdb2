// The update check as the user sees it: one check at a time, started by setup
// (quietly) and by the menu item (on the user's request). Every dialog picks
// its language from the page's last report at the moment it is built.
#pragma once

#include "platform/platform.h"

namespace tovaren {

// Returns at once. When a check is already under way the request is dropped
// without any sign; otherwise a task is spawned on the app's runtime.
void start_update_check(platform::AppHandle app, bool user_initiated);

}  // namespace tovaren
