// What the remote sends during a sign-in: the body of an answer to the claim,
// and the address that the start answer asks the shell to open in the system
// browser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "signin/claim_answer.h"
#include "signin/sign_in_address.h"
#include "url/url.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The outcome as the claim rules give it, from an independent walk of the
// parsed document: only an object whose "status" text is "pending" or "ok"
// goes on, and "ok" with the "mode" text "link" is a link.
tovaren::ClaimOutcome expected_outcome(std::string_view body) {
  using tovaren::ClaimOutcome;
  if (!nlohmann::json::accept(body)) return ClaimOutcome::NotJson;
  const auto value = nlohmann::json::parse(body);
  if (!value.is_object() || !value.contains("status") || !value["status"].is_string()) return ClaimOutcome::Stop;
  const auto status = value["status"].get<std::string>();
  if (status == "pending") return ClaimOutcome::Pending;
  if (status != "ok") return ClaimOutcome::Stop;
  if (value.contains("mode") && value["mode"].is_string() && value["mode"].get<std::string>() == "link")
    return ClaimOutcome::Linked;
  return ClaimOutcome::Ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check(tovaren::read_claim_answer(body) == expected_outcome(body));

  // An address that may be opened is on the identity provider's origin for
  // any reader that follows the URL standard.
  if (tovaren::is_identity_provider_address(body)) {
    const auto parsed = tovaren::url::Url::parse(body);
    check(parsed.ok());
    check(parsed->origin() == "https://accounts.google.com");
    check(parsed->username().empty() && parsed->password().empty());
  }
  return 0;
}
