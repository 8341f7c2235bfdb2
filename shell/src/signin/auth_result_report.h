// Brings the outcome of a sign-in back to the page: the main window reloads
// with the outcome in the query parameter `auth`, which the page's account
// module reads and removes.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace tovaren {

// `result` is "ok", "linked" or "google-failed". Without a main window, or
// when its address cannot be read or it cannot navigate, the outcome is lost.
void report_auth_result(const platform::AppHandle& app, std::string_view result);

}  // namespace tovaren
