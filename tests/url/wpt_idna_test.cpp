// Domain to ASCII through the host parser, as the web-platform-tests run it:
// "https://" + input + "/x" must parse with that host, or fail when the
// expected output is null. toascii.json and IdnaTestV2.json.
#include <gtest/gtest.h>

#include "url/url.h"
#include "wpt_data.h"

namespace {

using tovaren::url::Url;

// Runs every case of one file; returns {passed, cases}.
std::pair<int, int> run_host_cases(const nlohmann::json& data) {
  int cases = 0;
  int passed = 0;
  for (const auto& t : data) {
    if (t.is_string()) continue;
    const std::string input = t.at("input").get<std::string>();
    // As in the web-platform-tests: an empty input cannot go through a URL,
    // and UTS #46 has no notion of percent-encoding.
    if (input.empty() || input.find('%') != std::string::npos) continue;
    ++cases;
    SCOPED_TRACE("input <" + input + ">" + (t.contains("comment") ? " " + t["comment"].get<std::string>() : ""));
    const auto url = Url::parse("https://" + input + "/x");
    if (t.at("output").is_null()) {
      EXPECT_FALSE(url.ok()) << "host " << url->host().value_or("(null)");
      if (!url.ok()) ++passed;
      continue;
    }
    const std::string expected = t["output"].get<std::string>();
    if (!url.ok()) {
      ADD_FAILURE() << "fails: " << url.error() << "; expected host " << expected;
      continue;
    }
    EXPECT_EQ(url->host().value_or(""), expected);
    EXPECT_EQ(url->path(), "/x");
    EXPECT_EQ(url->href(), "https://" + expected + "/x");
    if (url->host().value_or("") == expected && url->href() == "https://" + expected + "/x") ++passed;
  }
  return {passed, cases};
}

TEST(WptToAscii, HostsMatch) {
  const auto data = tovaren::url::testing::load_wpt_file("toascii.json");
  if (!data) GTEST_SKIP() << "toascii.json not found under " << TOVAREN_TESTDATA_DIR << "/url";
  const auto [passed, cases] = run_host_cases(*data);
  std::cout << "toascii.json: " << passed << " of " << cases << " cases pass\n";
}

TEST(WptIdnaTestV2, HostsMatch) {
  const auto data = tovaren::url::testing::load_wpt_file("IdnaTestV2.json");
  if (!data) GTEST_SKIP() << "IdnaTestV2.json not found under " << TOVAREN_TESTDATA_DIR << "/url";
  const auto [passed, cases] = run_host_cases(*data);
  std::cout << "IdnaTestV2.json: " << passed << " of " << cases << " cases pass\n";
}

}  // namespace
