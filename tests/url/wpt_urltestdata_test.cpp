// The web-platform-tests URL parsing cases (urltestdata.json): every case
// parses (or fails) and every getter matches.
#include <gtest/gtest.h>

#include "url/url.h"
#include "wpt_data.h"

namespace {

using tovaren::url::Url;

// One string per JavaScript URL getter, compared field by field with the data file's entry.
struct Getters {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash, origin;
};

// Same derivation as the driver's getters: "host" adds ":port" only when a port is set. "search"
// and "hash" are empty when the part is absent or empty.
Getters getters_of(const Url& url) {
  Getters g;
  const std::string hostname = url.host().value_or("");
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  const std::string query = url.query().value_or("");
  const std::string fragment = url.fragment().value_or("");
  g.href = url.href();
  g.protocol = url.scheme() + ":";
  g.username = url.username();
  g.password = url.password();
  g.host = port.empty() ? hostname : hostname + ":" + port;
  g.hostname = hostname;
  g.port = port;
  g.pathname = url.path();
  g.search = query.empty() ? "" : "?" + query;
  g.hash = fragment.empty() ? "" : "#" + fragment;
  g.origin = url.origin();
  return g;
}

// Every non-string entry counts as a case. A case passes only when it fails as expected with a
// non-empty reason, or when every compared getter matches. The totals are printed rather than
// asserted.
TEST(WptUrlTestData, EveryCaseParsesAsExpected) {
  const auto data = tovaren::url::testing::load_wpt_file("urltestdata.json");
  if (!data) GTEST_SKIP() << "urltestdata.json not found under " << TOVAREN_TESTDATA_DIR << "/url";

  int cases = 0;
  int passed = 0;
  for (const auto& t : *data) {
    if (t.is_string()) continue;  // comments
    ++cases;
    const std::string input = t.at("input").get<std::string>();
    const bool has_base = t.contains("base") && !t["base"].is_null();
    const std::string base_text = has_base ? t["base"].get<std::string>() : "";
    SCOPED_TRACE("input <" + input + "> base <" + (has_base ? base_text : std::string("null")) + ">");

    std::optional<Url> base;
    if (has_base) {
      auto parsed_base = Url::parse(base_text);
      // ASSERT returns from the whole test, so one base that fails to parse stops all remaining
      // cases.
      ASSERT_TRUE(parsed_base.ok()) << "base fails to parse: " << parsed_base.error();
      base = std::move(parsed_base).value();
    }
    const auto url = Url::parse(input, base ? &*base : nullptr);
    // An entry without "failure" is read as expecting success.
    if (t.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << "parsed to " << url->href();
      if (!url.ok()) {
        EXPECT_FALSE(url.error().empty());
        ++passed;
      }
      continue;
    }
    if (!url.ok()) {
      ADD_FAILURE() << "fails to parse: " << url.error();
      continue;
    }
    const Getters g = getters_of(*url);
    const int failures_before = ::testing::Test::HasFailure() ? 1 : 0;
    bool same = true;
    const auto check = [&](const char* field, const std::string& actual) {
      const std::string expected = t.at(field).get<std::string>();
      EXPECT_EQ(actual, expected) << field;
      same = same && actual == expected;
    };
    check("href", g.href);
    check("protocol", g.protocol);
    check("username", g.username);
    check("password", g.password);
    check("host", g.host);
    check("hostname", g.hostname);
    check("port", g.port);
    check("pathname", g.pathname);
    check("search", g.search);
    check("hash", g.hash);
    // Only entries that carry "origin" have it compared, so the other fields alone decide those
    // cases.
    if (t.contains("origin")) check("origin", g.origin);
    (void)failures_before;
    if (same) ++passed;
  }
  std::cout << "urltestdata.json: " << passed << " of " << cases << " cases pass\n";
}

}  // namespace
