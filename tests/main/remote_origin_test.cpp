/*
 * Checks start-up behaviour against fixed expectations: which TOVAREN_REMOTE values
 * choose_remote_origin accepts and how it normalises them, the user-agent string on each platform,
 * and that kLanguageScript matches a stored copy byte for byte. The origin cases share one loop.
 * An accepted value must give the listed href. A refused one must give an error starting with the
 * listed prefix.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "main/language_script.h"
#include "main/remote_origin.h"
#include "support/stated_texts.h"

namespace tovaren {
namespace {

constexpr const char* kHost = "tovaren.app";
constexpr const char* kOrigin = "https://tovaren.app";
// The whole message for a URL that parses but is not https on kHost or a subdomain; the loop
// compares it with ==, so any extra text fails.
const std::string kOutside = "TOVAREN_REMOTE 只能指向 https 的 tovaren.app";

struct RemoteCase {
  // std::nullopt stands for an unset variable.
  std::optional<std::string> env;
  const char* remote_href;  // nullptr: refused
  // Read only when remote_href is null.
  const char* message_prefix;
};

// Accepted rows show the normalisation: scheme and host lower-cased, "/" added to an empty path,
// and port, path, query, fragment and userinfo kept. Refused rows include a trailing dot, a
// lookalike prefix, the host under another domain, IP literals, another scheme and an empty first
// label.
TEST(ChooseRemoteOrigin, AcceptsOnlyHttpsInsideTheServiceDomain) {
  const RemoteCase cases[] = {
      {std::nullopt, "https://tovaren.app/", nullptr},
      {std::string("\xFF\xFE"), "https://tovaren.app/", nullptr},  // not Unicode: the built-in origin
      {"https://tovaren.app", "https://tovaren.app/", nullptr},
      {"https://api.tovaren.app", "https://api.tovaren.app/", nullptr},
      {"HTTPS://API.Tovaren.APP/", "https://api.tovaren.app/", nullptr},
      {"https://tovaren.app:8443/base/?q#f", "https://tovaren.app:8443/base/?q#f", nullptr},
      {"https://user:pw@a.b.tovaren.app", "https://user:pw@a.b.tovaren.app/", nullptr},
      {"", nullptr, "TOVAREN_REMOTE 不是合法网址: "},
      {" https://tovaren.app", "https://tovaren.app/", nullptr},  // the URL parser strips C0 space itself
      {"tovaren.app", nullptr, "TOVAREN_REMOTE 不是合法网址: "},
      {"https://", nullptr, "TOVAREN_REMOTE 不是合法网址: "},
      {"http://tovaren.app", nullptr, kOutside.c_str()},
      {"https://tovaren.app.", nullptr, kOutside.c_str()},
      {"https://eviltovaren.app", nullptr, kOutside.c_str()},
      {"https://tovaren.app.evil.com", nullptr, kOutside.c_str()},
      {"https://127.0.0.1", nullptr, kOutside.c_str()},
      {"https://[::1]", nullptr, kOutside.c_str()},
      {"tovaren://app/", nullptr, kOutside.c_str()},
      {"https://.tovaren.app", nullptr, kOutside.c_str()},
  };
  for (const auto& c : cases) {
    // value_or labels the unset case "<unset>" in failure traces.
    SCOPED_TRACE(c.env.value_or("<unset>"));
    auto remote = choose_remote_origin(c.env, kOrigin, kHost);
    if (c.remote_href) {
      ASSERT_TRUE(remote.ok()) << remote.error();
      EXPECT_EQ(remote->href(), c.remote_href);
    } else {
      ASSERT_FALSE(remote.ok());
      EXPECT_TRUE(remote.error().starts_with(c.message_prefix)) << remote.error();
      // Outside-domain refusals must match exactly; parse errors need only some reason after their
      // prefix.
      if (std::string(c.message_prefix) == kOutside) EXPECT_EQ(remote.error(), kOutside);
      else EXPECT_GT(remote.error().size(), std::string(c.message_prefix).size());  // a reason follows
    }
  }
}

TEST(UserAgent, NamesProductVersionAndSystem) {
#if defined(__APPLE__)
  EXPECT_EQ(user_agent("0.1.13"), "TovarenDesktop/0.1.13 (macos)");
#else
  EXPECT_EQ(user_agent("0.1.13"), "TovarenDesktop/0.1.13 (linux)");
#endif
}

TEST(LanguageScript, IsTheExactStartScript) {
  const std::string stated = testing::stated_text("language_script.js");
  // The size is checked first, so a truncated texts file is reported as such rather than as a
  // plain mismatch.
  ASSERT_EQ(stated.size(), 310u) << "tests/texts/language_script.js is not the whole script";
  EXPECT_EQ(kLanguageScript, stated);
}

}  // namespace
}  // namespace tovaren
