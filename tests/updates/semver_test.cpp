/*
 * Checks the semantic version parser and the updater's ordering. Shared examples from
 * TOVAREN_TESTDATA_DIR supply ordered chains, groups of equal precedence, and valid and invalid
 * strings. Local cases add grammar limits, parsing that drops leading v characters, and the
 * ordering of build metadata. Every comparison goes through cmp, which turns the strong_ordering
 * from compare_versions into -1, 0 or 1, and most order checks test both directions of each pair.
 */
#include "semver/semver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace tovaren::semver {
namespace {

const std::filesystem::path kPrecedenceFile = std::filesystem::path(TOVAREN_TESTDATA_DIR) / "semver/precedence.json";

// A failed parse is recorded as a test failure, and a default Version is returned so that the
// caller can go on.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  return parsed.ok() ? *parsed : Version{};
}

// Maps the ordering to -1, 0 or 1 so that the EXPECT macros can compare it with zero and print it.
int cmp(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }
int cmp(const Version& a, const Version& b) { return cmp(compare_versions(a, b)); }

nlohmann::json load_precedence() {
  std::ifstream in(kPrecedenceFile);
  return nlohmann::json::parse(in);
}

// Skips instead of failing when the precedence file is missing.
#define SKIP_WITHOUT_PEER_DATA()                                                                        \
  if (!std::filesystem::exists(kPrecedenceFile))                                                        \
  GTEST_SKIP() << "peer Semantic Versioning examples not found at " << kPrecedenceFile                  \
               << " (set TOVAREN_TESTDATA_DIR to the shared testdata folder)"

TEST(SemverPeerExamples, OrderedChainsIncreaseStrictly) {
  SKIP_WITHOUT_PEER_DATA();
  auto doc = load_precedence();
  for (const auto& chain : doc["ordered_chains"]) {
    auto versions = chain["versions"].get<std::vector<std::string>>();
    // Only adjacent pairs are compared: for a chain a, b, c this checks a<b, b>a, b<c and c>b.
    for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
      EXPECT_LT(cmp(v(versions[i]), v(versions[i + 1])), 0) << versions[i] << " < " << versions[i + 1];
      EXPECT_GT(cmp(v(versions[i + 1]), v(versions[i])), 0) << versions[i + 1] << " > " << versions[i];
    }
  }
}

// Semantic Versioning calls these equal; the updater ranks them by their build
// metadata, none at all lowest, and only identical versions compare equal.
TEST(SemverPeerExamples, BuildMetadataGroupsAreOrderedByTheUpdaterRule) {
  SKIP_WITHOUT_PEER_DATA();
  auto doc = load_precedence();
  // Only the groups of the first entry are read.
  for (const auto& group : doc["equal_precedence_groups"][0]["groups"]) {
    auto versions = group.get<std::vector<std::string>>();
    for (std::size_t i = 0; i < versions.size(); ++i) {
      for (std::size_t j = 0; j < versions.size(); ++j) {
        // The build metadata is cleared on these copies only; the comparison below parses the
        // versions again with their metadata.
        auto a = v(versions[i]), b = v(versions[j]);
        // Equal without build metadata...
        a.build_metadata.clear();
        b.build_metadata.clear();
        EXPECT_EQ(cmp(a, b), 0);
        // ...ordered with it.
        auto c = cmp(v(versions[i]), v(versions[j]));
        // With metadata kept, a version compares equal only to itself, so entry i against entry j
        // must give 0 exactly when i equals j.
        EXPECT_EQ(c == 0, i == j) << versions[i] << " vs " << versions[j];
      }
    }
    // The first of each group has no build metadata or the least.
    for (std::size_t j = 1; j < versions.size(); ++j)
      EXPECT_LT(cmp(v(versions[0]), v(versions[j])), 0) << versions[0] << " < " << versions[j];
  }
}

TEST(SemverPeerExamples, ValidAndInvalidExamples) {
  SKIP_WITHOUT_PEER_DATA();
  auto doc = load_precedence();
  // Each valid example must print back as exactly its own text, so parsing neither drops nor adds
  // anything.
  for (const auto& [kind, list] : doc["valid_examples"].items()) {
    for (const auto& text : list) {
      auto parsed = parse_version(text.get<std::string>());
      ASSERT_TRUE(parsed.ok()) << kind << " " << text << ": " << parsed.error();
      EXPECT_EQ(to_string(*parsed), text.get<std::string>());
    }
  }
  for (const auto& c : doc["invalid_examples"]["cases"])
    EXPECT_FALSE(parse_version(c["version"].get<std::string>()).ok()) << c["version"] << " (" << c["rule"] << ")";
}

TEST(Semver, ParsesParts) {
  // Pre-release and build are split on dots; the hyphen stays inside x-y, and the build identifier
  // 007 keeps its leading zeros.
  auto parsed = v("10.20.30-rc.1.x-y+build.007");
  EXPECT_EQ(parsed.major, 10u);
  EXPECT_EQ(parsed.minor, 20u);
  EXPECT_EQ(parsed.patch, 30u);
  EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(parsed.build_metadata, (std::vector<std::string>{"build", "007"}));
  // 18446744073709551615 is 2^64 - 1 and is accepted; the next test refuses 18446744073709551616,
  // which is one more.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(Semver, RefusesWhatTheGrammarDoesNot) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3-", "1.2.3+", "1.2.3-a+",
                          "1.2.3-a..b", "1.2.3+a..b", "1.2.3-00", "1.2.3-é", "1.2.-3", "a.b.c", "1.2.3+b+c",
                          "18446744073709551616.0.0", "-1.2.3", "1..3"}) {
    EXPECT_FALSE(parse_version(bad).ok()) << '"' << bad << '"';
  }
  // A lone zero is a valid numeric pre-release identifier, unlike the 00 refused above.
  EXPECT_TRUE(parse_version("1.2.3-0").ok());
  EXPECT_TRUE(parse_version("1.2.3-0a").ok());  // alphanumeric: a leading zero is allowed
  EXPECT_TRUE(parse_version("1.2.3+00").ok());  // build identifiers may have leading zeros
  EXPECT_TRUE(parse_version("1.2.3-a-+b-").ok());
}

TEST(Semver, LeadingVCharactersAreDroppedOnlyWhereAsked) {
  // Any number of lowercase v characters before the number is dropped, so v0.1.14 and vv0.1.14
  // both give 0.1.14.
  for (const char* text : {"v0.1.14", "vv0.1.14", "0.1.14"}) {
    auto parsed = parse_version_ignoring_v(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(to_string(*parsed), "0.1.14");
  }
  // Only a lowercase v is dropped, nothing remains after a lone v, and a leading space is not
  // skipped.
  EXPECT_FALSE(parse_version_ignoring_v("V0.1.14").ok());
  EXPECT_FALSE(parse_version_ignoring_v("v").ok());
  EXPECT_FALSE(parse_version_ignoring_v(" v0.1.14").ok());
}

TEST(Semver, UpdaterOrder) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      {"0.1.13", "0.1.14"},
      {"0.1.13", "0.1.14-beta.1"},
      {"0.1.13-rc.1", "0.1.13"},
      {"0.1.9", "0.1.10"},
      {"0.9.99", "0.10.0"},
      {"1.0.0-alpha.9", "1.0.0-alpha.10"},
      {"1.0.0-9", "1.0.0-a"},
      {"1.0.0-Z", "1.0.0-a"},  // ASCII order
      {"1.0.0-alpha", "1.0.0-alpha.0"},
      // Build metadata decides last, as an identifier list; none ranks lowest.
      {"1.0.0", "1.0.0+0"},
      {"1.0.0+1", "1.0.0+2"},
      {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+a.1"},
      {"1.0.0+01", "1.0.0+1"},  // equal in value: the text decides
      {"1.0.0-rc.1+zzz", "1.0.0"},
      {"1.0.0+zzz", "1.0.1"},
  };
  // Both lower < higher and the reverse are checked, so an ordering that is not antisymmetric
  // fails.
  for (const auto& c : cases) {
    EXPECT_LT(cmp(v(c.lower), v(c.higher)), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(cmp(v(c.higher), v(c.lower)), 0) << c.higher << " > " << c.lower;
  }
  for (const char* same : {"0.1.13", "1.0.0-rc.1", "1.0.0+b.1", "1.0.0-a+b"})
    EXPECT_EQ(cmp(v(same), v(same)), 0) << same;
}

// The grammar puts no bound on pre-release and build identifiers; the
// version numbers themselves are refused above 2^64 - 1.
TEST(Semver, NumericIdentifiersCompareBeyondSixtyFourBits) {
  // Identifiers above 2^64 - 1 still compare as numbers: 9 is below 18446744073709551616, although
  // as text 1 sorts before 9.
  EXPECT_LT(cmp(v("1.0.0-18446744073709551616"), v("1.0.0-18446744073709551617")), 0);
  EXPECT_LT(cmp(v("1.0.0-9"), v("1.0.0-18446744073709551616")), 0);
  EXPECT_LT(cmp(v("1.0.0+18446744073709551616"), v("1.0.0+18446744073709551617")), 0);
  EXPECT_LT(cmp(v("1.0.0+9"), v("1.0.0+18446744073709551616")), 0);
}

}  // namespace
}  // namespace tovaren::semver
