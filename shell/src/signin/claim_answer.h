// Reading the body of an answer to the sign-in claim.
#pragma once

#include <string_view>

namespace tovaren {

enum class ClaimOutcome {
  NotJson,  // the body is no JSON at all
  Pending,  // the sign-in in the browser is not complete yet
  Ok,       // signed in
  Linked,   // a Google account was linked to the signed-in account
  Stop,     // JSON, but no status that says to go on
};

ClaimOutcome read_claim_answer(std::string_view body);

}  // namespace tovaren
