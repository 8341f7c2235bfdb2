// Brings the outcome of a sign-in back to the page: the main window reloads
// with the outcome in the query parameter `auth`, which the page's account
// module reads and removes.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace tovaren {

// The outcomes the shell reports; the page's account module knows each by
// its query value.
enum class AuthResult {
  Ok,            // signed in
  Linked,        // a Google account was linked to the signed-in account
  GoogleFailed,  // the sign-in could not be started
};

// The value of `auth` that the page reads: "ok", "linked", "google-failed".
std::string_view auth_query_value(AuthResult result);

// Without a main window, or when its address cannot be read or it cannot
// navigate, the outcome is lost.
void report_auth_result(const platform::AppHandle& app, AuthResult result);

}  // namespace tovaren
