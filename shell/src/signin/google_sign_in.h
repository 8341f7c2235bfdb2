// The Google sign-in task: asks the remote service for the identity
// provider's sign-in address, opens it in the system browser, then claims the
// sign-in from the service until it is complete and reloads the main window
// with the outcome. Runs detached on a worker thread; blocks while it waits.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tovaren {

inline constexpr std::string_view kSignInClaimPath = "/api/auth/google/claim";

// How often the task claims the sign-in: each attempt first waits
// kClaimInterval; after kClaimAttempts the task gives up (15 minutes in all).
inline constexpr std::chrono::seconds kClaimInterval{3};
inline constexpr int kClaimAttempts = 300;

// Waits out the pause before a claim. The program's, sleep_before_claim,
// blocks the task's worker thread for the whole pause.
using ClaimWait = std::function<void(std::chrono::milliseconds)>;
void sleep_before_claim(std::chrono::milliseconds interval);

// `query` is the query of the page's start address exactly as written (still
// percent-encoded), or nothing; it goes to the service unchanged. Each pause
// of the claim schedule is handed to `wait`.
void google_sign_in(platform::AppHandle app, std::optional<std::string> query, const ClaimWait& wait);

}  // namespace tovaren
