// The Google sign-in task: asks the remote service for the identity
// provider's sign-in address, opens it in the system browser, then claims the
// sign-in from the service until it is complete and reloads the main window
// with the outcome. Runs detached on a worker thread; blocks while it waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace tovaren {

inline constexpr std::string_view kSignInClaimPath = "/api/auth/google/claim";

// How often the task claims the sign-in: each attempt first waits
// `interval`; after `attempts` the task gives up (15 minutes in all).
struct ClaimSchedule {
  std::chrono::milliseconds interval{std::chrono::seconds(3)};
  int attempts = 300;
};

// `query` is the query of the page's start address exactly as written (still
// percent-encoded), or nothing; it goes to the service unchanged.
void google_sign_in(platform::AppHandle app, std::optional<std::string> query);

// The same with another claim schedule, for callers that cannot wait
// 15 minutes.
void google_sign_in(platform::AppHandle app, std::optional<std::string> query, ClaimSchedule schedule);

}  // namespace tovaren
