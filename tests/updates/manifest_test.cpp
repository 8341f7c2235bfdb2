/*
 * Tests how update manifests are read, how an offer is chosen for a running 0.1.13 build, how RFC
 * 3339 times are parsed and which platform keys this build uses. Each case builds a JSON body,
 * reads it with read_manifest and, if that succeeds, passes the manifest to select_offer with the
 * two keys in kKeys. The two steps fail in different ways. The reader refuses bodies whose shape
 * is wrong. The selector returns an empty optional when nothing is newer, and an error when a
 * newer version has no usable platform entry.
 */
#include "updates/manifest.h"

#include <gtest/gtest.h>

#include "common/rfc3339.h"

namespace tovaren::updates {
namespace {

// Keys in order of preference: the "-app" key wins even when it comes second in the JSON, and the
// two-part key is the fallback.
const std::vector<std::string> kKeys = {"linux-x86_64-app", "linux-x86_64"};

// Offers are compared against this version, and only a strictly newer announced version is
// offered.
semver::Version running() { return *semver::parse_version("0.1.13"); }

// Valid notes and pub_date are always included, so each case varies only the version or the
// platforms object.
std::string with_platforms(const std::string& version, const std::string& platforms) {
  return R"({"version": ")" + version + R"(", "notes": "n", "pub_date": "2025-06-01T12:00:00Z", "platforms": )" +
         platforms + "}";
}
// Any non-empty signature string is enough here, because these tests never verify it.
const std::string kEntry = R"({"url": "https://h/a.tar.gz", "signature": "c2ln"})";

TEST(Manifest, WhichVersionsAreOffered) {
  struct Case {
    const char* version;
    bool offered;
    const char* shown;
  };
  // "vv0.1.14" shows as 0.1.14, so every leading v is dropped. "0.1.13-rc.1" is a prerelease,
  // ranks below 0.1.13 and is not offered. "0.1.13+1" is offered, so build metadata counts in the
  // ordering.
  const Case cases[] = {
      {"v0.1.14", true, "0.1.14"},   {"0.1.14", true, "0.1.14"},   {"vv0.1.14", true, "0.1.14"},
      {"0.1.14-beta.1", true, "0.1.14-beta.1"}, {"0.2.0", true, "0.2.0"}, {"1.0.0", true, "1.0.0"},
      {"0.1.13+1", true, "0.1.13+1"},  // build metadata ranks above none
      {"0.1.13", false, ""},         {"v0.1.13", false, ""},       {"0.1.13-rc.1", false, ""},
      {"0.1.12", false, ""},         {"0.0.99", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto manifest = read_manifest(with_platforms(c.version, R"({"linux-x86_64-app": )" + kEntry + "}"));
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    auto offer = select_offer(*manifest, running(), kKeys);
    ASSERT_TRUE(offer.ok()) << offer.error();
    // A successful result with an empty optional means there is no update, which is different from
    // an error result.
    ASSERT_EQ(offer->has_value(), c.offered);
    if (c.offered) {
      EXPECT_EQ(semver::to_string((*offer)->version), c.shown);
    }
  }
}

TEST(Manifest, PlatformEntries) {
  struct Case {
    const char* name;
    std::string platforms;
    const char* url;  // nullptr: check fails
  };
  // An "-app" entry that is incomplete or not an object is skipped in favour of the two-part key.
  // Only when neither key gives both url and signature does the selector fail, and the error names
  // both keys in order.
  const Case cases[] = {
      {"app key", R"({"linux-x86_64-app": {"url": "https://h/app", "signature": "s"}})", "https://h/app"},
      {"two-part key only", R"({"linux-x86_64": {"url": "https://h/plain", "signature": "s"}})", "https://h/plain"},
      {"app key first",
       R"({"linux-x86_64": {"url": "https://h/plain", "signature": "s"}, "linux-x86_64-app": {"url": "https://h/app", "signature": "s"}})",
       "https://h/app"},
      {"incomplete app entry falls through",
       R"({"linux-x86_64-app": {"url": "https://h/app"}, "linux-x86_64": {"url": "https://h/plain", "signature": "s"}})",
       "https://h/plain"},
      {"malformed app entry falls through",
       R"({"linux-x86_64-app": "x", "linux-x86_64": {"url": "https://h/plain", "signature": "s"}})", "https://h/plain"},
      {"other systems only", R"({"darwin-x86_64-app": {"url": "https://h/mac", "signature": "s"}, "windows-x86_64": {"url": "https://h/w", "signature": "s"}})",
       nullptr},
      {"empty", "{}", nullptr},
      {"entry without signature", R"({"linux-x86_64": {"url": "https://h/plain"}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = read_manifest(with_platforms("0.1.14", c.platforms));
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    auto offer = select_offer(*manifest, running(), kKeys);
    if (c.url) {
      ASSERT_TRUE(offer.ok()) << offer.error();
      ASSERT_TRUE(offer->has_value());
      EXPECT_EQ((*offer)->url, c.url);
      EXPECT_EQ((*offer)->signature, "s");
    } else {
      ASSERT_FALSE(offer.ok());
      EXPECT_EQ(offer.error(),
                "the platform `linux-x86_64-app` or `linux-x86_64` was not found in the response `platforms` object");
    }
  }
  // Without a newer version the platforms are not looked at.
  auto old = read_manifest(with_platforms("0.1.13", "{}"));
  ASSERT_TRUE(old.ok());
  auto none = select_offer(*old, running(), kKeys);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(Manifest, TopLevelEntryWithoutPlatforms) {
  // Without a platforms object, the top-level url and signature are used. notes and pub_date are
  // optional and stay empty.
  auto manifest = read_manifest(R"({"version": "0.1.14", "url": "https://h/a", "signature": "s"})");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  auto offer = select_offer(*manifest, running(), kKeys);
  ASSERT_TRUE(offer.ok() && offer->has_value());
  EXPECT_EQ((*offer)->url, "https://h/a");
  EXPECT_FALSE(manifest->notes.has_value());
  EXPECT_FALSE(manifest->pub_date.has_value());
}

TEST(Manifest, UnusableManifests) {
  struct Case {
    const char* body;
    const char* error;  // exact, or nullptr when only refusal matters
  };
  // The first four rows show that url is checked before signature, and that even the non-newer
  // 0.1.13 is refused at read time. The check therefore happens while reading, before any version
  // comparison. The 2025-02-30 row shows that dates are checked against the calendar.
  const Case cases[] = {
      {R"({"version": "0.1.14", "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.1.14", "url": "https://h/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version": "0.1.14"})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.1.13", "url": "https://h/a"})", "the `signature` field was not set on the updater response"},
      {R"({"url": "https://h/a", "signature": "s"})", "missing field `version`"},
      {R"({"version": 14, "url": "https://h/a", "signature": "s"})", nullptr},
      {R"({"version": "0.1", "url": "https://h/a", "signature": "s"})", nullptr},
      {R"({"version": "0.1.14", "pub_date": "yesterday", "url": "https://h/a", "signature": "s"})", nullptr},
      {R"({"version": "0.1.14", "pub_date": "2025-02-30T00:00:00Z", "url": "https://h/a", "signature": "s"})", nullptr},
      {R"({"version": "0.1.14", "notes": 5, "url": "https://h/a", "signature": "s"})", nullptr},
      {R"({"version": "0.1.14", "platforms": []})", nullptr},
      {R"({"version": "0.1.14", "url": 1, "signature": "s"})", nullptr},
      {"[]", nullptr},
      {"", nullptr},
      {"{", nullptr},
      {R"({"version": "0.1.14", "url": "https://h/a", "signature": "s"} x)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto manifest = read_manifest(c.body);
    ASSERT_FALSE(manifest.ok());
    EXPECT_FALSE(manifest.error().empty());
    if (c.error) {
      EXPECT_EQ(manifest.error(), c.error);
    }
  }
}

TEST(Manifest, OptionalFields) {
  // Because platforms is present, the top-level "url": 3 is ignored, whereas the same value
  // without platforms fails. An empty platforms object also reads fine.
  auto manifest = read_manifest(
      R"({"version": "0.1.14", "notes": "修复", "pub_date": "2025-06-01T20:00:00.5+08:00", "platforms": {}, "url": 3})");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->notes, "修复");
  ASSERT_TRUE(manifest->pub_date.has_value());
  // The +08:00 offset is subtracted, so 20:00:00.5 becomes 12:00:00.5Z.
  EXPECT_EQ(*manifest->pub_date, *parse_rfc3339("2025-06-01T12:00:00.5Z"));
  // A null notes or pub_date counts as absent, not as a type error.
  auto nulls = read_manifest(R"({"version": "0.1.14", "notes": null, "pub_date": null, "url": "u", "signature": "s"})");
  EXPECT_TRUE(nulls.ok()) << nulls.error();
}

TEST(Rfc3339, AcceptsAndRefuses) {
  using namespace std::chrono;
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z")->time_since_epoch(), microseconds(0));
  EXPECT_EQ(parse_rfc3339("1970-01-01t01:00:00+01:00")->time_since_epoch(), microseconds(0));
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:00:00-01:00")->time_since_epoch(), microseconds(0));
  // Fractions are truncated to microseconds, not rounded: .000001999 gives 1. Lowercase t and z
  // are accepted.
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00.000001999z")->time_since_epoch(), microseconds(1));
  // 2024 is a leap year, and a seconds field of 60 is allowed.
  EXPECT_TRUE(parse_rfc3339("2024-02-29T23:59:60Z").has_value());  // leap day, leap second
  // The bad inputs include a missing offset, missing seconds, month 13, February 29 in 2023, hour
  // 24, minute 60, an empty fraction, an offset without a colon, offset hour 24, a wrong
  // separator, trailing text and a two-digit year.
  for (const char* bad : {"", "2025-06-01", "2025-06-01T12:00:00", "2025-06-01T12:00Z", "2025-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2025-06-01T24:00:00Z", "2025-06-01T12:60:00Z",
                          "2025-06-01T12:00:00.Z", "2025-06-01T12:00:00+0800", "2025-06-01T12:00:00+24:00",
                          "2025-06-01X12:00:00Z", "2025-06-01T12:00:00Z ", "25-06-01T12:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(Manifest, PlatformKeysOfThisBuild) {
  auto keys = platform_keys_for_this_build();
  ASSERT_EQ(keys.size(), 2u);
#if defined(__x86_64__) && !defined(__APPLE__)
  EXPECT_EQ(keys, kKeys);
#endif
  // The first key is the second with "-app" appended, which gives the preference order
  // select_offer expects.
  EXPECT_EQ(keys[0], keys[1] + "-app");
}

}  // namespace
}  // namespace tovaren::updates
