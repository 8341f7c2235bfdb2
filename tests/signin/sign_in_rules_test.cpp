// The two judgements of the sign-in task that take outside text: which
// sign-in address may reach the browser, and what a claim answer says.
#include <gtest/gtest.h>

#include <string>

#include "signin/claim_answer.h"
#include "signin/sign_in_address.h"

namespace tovaren {
namespace {

TEST(IdentityProviderAddress, AcceptsOnlyThatHostOverHttps) {
  struct Case {
    std::string location;
    bool accepted;
  };
  const Case cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth?client_id=x&state=y", true},
      {"https://accounts.google.com/", true},
      {"https://accounts.google.com/a\tb", true},  // tab is the one control byte let through
      {"", false},
      {"https://accounts.google.com", false},  // 27 characters: the origin needs its "/"
      {"http://accounts.google.com/o/oauth2", false},
      {"https://accounts.google.com.evil.test/", false},
      {"https://accounts.google.com@evil.test/", false},
      {"https://evil.test/https://accounts.google.com/", false},
      {"HTTPS://accounts.google.com/", false},
      {"https://Accounts.Google.com/", false},
      {" https://accounts.google.com/", false},
      {"//accounts.google.com/", false},
      {"https://accounts.google.com/\x7f", false},
      {"https://accounts.google.com/\xc3\xa9", false},  // a byte above 126
      {"https://accounts.google.com/\r\nX: y", false},
      {std::string("https://accounts.google.com/\0x", 30), false},
  };
  for (const Case& c : cases) {
    // The location is printed in quotes so a leading space or a control byte shows in a failure
    // message.
    EXPECT_EQ(is_identity_provider_address(c.location), c.accepted) << '"' << c.location << '"';
  }
}

// read_claim_answer gives Pending or Ok for a top-level object whose "status" is exactly "pending"
// or "ok". Ok becomes Linked only when "mode" is exactly the string "link", and any other mode
// type or spelling leaves it Ok. JSON that parses but lacks those answers is Stop. Empty text,
// bare words, trailing text, a truncated object or invalid UTF-8 inside a string is NotJson.
TEST(ClaimAnswer, ReadsStatusAndMode) {
  struct Case {
    std::string body;
    ClaimOutcome outcome;
  };
  const Case cases[] = {
      {R"({"status":"pending"})", ClaimOutcome::Pending},
      {R"({"status":"ok"})", ClaimOutcome::Ok},
      {R"({"status":"ok","mode":"login"})", ClaimOutcome::Ok},
      {R"({"status":"ok","mode":"link"})", ClaimOutcome::Linked},
      {R"({"mode":"link","status":"ok"})", ClaimOutcome::Linked},
      {R"({"status":"ok","mode":"LINK"})", ClaimOutcome::Ok},
      {R"({"status":"ok","mode":1})", ClaimOutcome::Ok},
      {R"({"status":"ok","mode":null})", ClaimOutcome::Ok},
      {R"({"status":"ok","mode":["link"]})", ClaimOutcome::Ok},
      {R"( {"status":"pending","extra":{"a":[1,2]}} )", ClaimOutcome::Pending},
      {R"({"status":"failed"})", ClaimOutcome::Stop},
      {R"({"status":"OK"})", ClaimOutcome::Stop},
      {R"({"status":"pending "})", ClaimOutcome::Stop},
      {R"({"status":1})", ClaimOutcome::Stop},
      {R"({"status":null})", ClaimOutcome::Stop},
      {R"({})", ClaimOutcome::Stop},
      {R"([{"status":"ok"}])", ClaimOutcome::Stop},
      {R"("ok")", ClaimOutcome::Stop},
      {"", ClaimOutcome::NotJson},
      {"pending", ClaimOutcome::NotJson},
      {R"({"status":"ok"} x)", ClaimOutcome::NotJson},
      {R"({"status":"ok")", ClaimOutcome::NotJson},
      {"{\"status\":\"ok\",\"mode\":\"\xff\"}", ClaimOutcome::NotJson},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_claim_answer(c.body), c.outcome) << c.body;
  }
}

}  // namespace
}  // namespace tovaren
