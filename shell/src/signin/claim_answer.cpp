/*
 * Sorts the body of a claim answer into an outcome: no JSON gives NotJson; an object whose string
 * status is "pending" gives Pending, and "ok" gives Linked when mode is "link" and Ok otherwise;
 * anything else gives Stop.
 */
#include "signin/claim_answer.h"

#include <nlohmann/json.hpp>

namespace tovaren {

ClaimOutcome read_claim_answer(std::string_view body) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return ClaimOutcome::NotJson;
  if (!value.is_object()) return ClaimOutcome::Stop;
  const auto status = value.find("status");
  if (status == value.end() || !status->is_string()) return ClaimOutcome::Stop;
  const auto& status_text = status->get_ref<const std::string&>();
  if (status_text == "pending") return ClaimOutcome::Pending;
  if (status_text != "ok") return ClaimOutcome::Stop;
  // A missing or non-text mode is an ordinary sign-in.
  const auto mode = value.find("mode");
  if (mode != value.end() && mode->is_string() && mode->get_ref<const std::string&>() == "link") {
    return ClaimOutcome::Linked;
  }
  return ClaimOutcome::Ok;
}

}  // namespace tovaren
