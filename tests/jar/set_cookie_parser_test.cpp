// Set-Cookie values in, cookies out; cookies in, raw_cookie text out.
#include <gtest/gtest.h>

#include <limits>

#include "jar/cookie_date.h"
#include "jar/raw_cookie.h"
#include "common/rfc3339.h"
#include "jar/set_cookie_parser.h"

namespace tovaren::jar {
namespace {

using namespace std::chrono;

// A UTC time point from calendar fields; omitted time fields give midnight.
sys_seconds utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// A cookie with only a name and a value, every other field at its default, which is what parsing
// gives when no attribute applies.
ParsedCookie named(std::string name, std::string value) {
  ParsedCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  return c;
}

template <class F>
ParsedCookie with(ParsedCookie c, F f) {
  f(c);
  return c;
}

struct ParseCase {
  const char* label;
  std::string input;
  // nullopt means the input must be rejected.
  std::optional<ParsedCookie> expected;
};

class SetCookieParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SetCookieParsing, GivesTheCookieOrNothing) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse_set_cookie(c.input), c.expected) << c.label;
}

// Spaces and tabs around the name and value are trimmed, and the value keeps its quotes, inner
// tabs and further '='. CR, LF, NUL, DEL, invalid UTF-8, an empty name or no '=' before the first
// ';' reject the line. Among repeated attributes the last readable one wins. An unknown SameSite
// value or Domain=. resets the field, while an unreadable Max-Age, an unreadable Expires or an
// empty Domain is skipped.
const ParseCase kParseCases[] = {
    {"plain", "a=b", named("a", "b")},
    {"white space around name and value", " \ta = b\t ", named("a", "b")},
    {"empty value", "a=", named("a", "")},
    {"value holds '='", "a=b=c", named("a", "b=c")},
    {"quotes stay in the value", "a=\"q r\"", named("a", "\"q r\"")},
    {"tab inside the value", "a=b\tc", named("a", "b\tc")},
    {"non-ASCII UTF-8", "名=值", named("名", "值")},
    {"no '='", "ab", std::nullopt},
    {"'=' only after the first ';'", "ab; c=d", std::nullopt},
    {"empty name", " =b", std::nullopt},
    {"nothing", "", std::nullopt},
    {"line break would split a header", "a=b\r\nX-Evil: 1", std::nullopt},
    {"NUL", std::string("a=b\0c", 5), std::nullopt},
    {"DEL", "a=b\x7f", std::nullopt},
    {"not UTF-8", "a=\xff", std::nullopt},
    {"flags, any case, values ignored", "a=b; secure=no; HTTPONLY; partitioned",
     with(named("a", "b"), [](auto& c) { c.secure = c.http_only = c.partitioned = true; })},
    {"SameSite any case", "a=b; samesite=lAx", with(named("a", "b"), [](auto& c) { c.same_site = SameSite::Lax; })},
    {"SameSite unknown counts as none", "a=b; SameSite=Strict; SameSite=Bogus", named("a", "b")},
    {"SameSite=None", "a=b; SameSite=None", with(named("a", "b"), [](auto& c) { c.same_site = SameSite::None; })},
    {"last Path wins, kept as received", "a=b; Path=/x; Path=rel",
     with(named("a", "b"), [](auto& c) { c.path = "rel"; })},
    {"empty Path is still a Path", "a=b; Path=", with(named("a", "b"), [](auto& c) { c.path = ""; })},
    {"Domain loses one leading dot, keeps its case", "a=b; Domain=.Example.COM",
     with(named("a", "b"), [](auto& c) { c.domain = "Example.COM"; })},
    {"empty Domain ignored", "a=b; Domain=x.com; Domain=", with(named("a", "b"), [](auto& c) { c.domain = "x.com"; })},
    {"Domain='.' clears it", "a=b; Domain=x.com; Domain=.", named("a", "b")},
    {"Max-Age", "a=b; Max-Age=100", with(named("a", "b"), [](auto& c) { c.max_age = 100; })},
    {"Max-Age negative", "a=b; Max-Age=-5", with(named("a", "b"), [](auto& c) { c.max_age = -5; })},
    {"Max-Age zero", "a=b; max-age=0", with(named("a", "b"), [](auto& c) { c.max_age = 0; })},
    {"Max-Age with '+' ignored", "a=b; Max-Age=+5", named("a", "b")},
    {"Max-Age with a unit ignored", "a=b; Max-Age=5s", named("a", "b")},
    {"Max-Age '-' alone ignored", "a=b; Max-Age=-", named("a", "b")},
    {"bad Max-Age keeps the earlier one", "a=b; Max-Age=7; Max-Age=x",
     with(named("a", "b"), [](auto& c) { c.max_age = 7; })},
    {"Max-Age beyond 64 bits saturates", "a=b; Max-Age=99999999999999999999999",
     with(named("a", "b"), [](auto& c) { c.max_age = std::numeric_limits<std::int64_t>::max(); })},
    {"Expires IMF-fixdate", "a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
     with(named("a", "b"), [](auto& c) { c.expires = utc(2015, 10, 21, 7, 28); })},
    {"Expires unreadable ignored", "a=b; Expires=soon", named("a", "b")},
    {"both Max-Age and Expires kept", "a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60",
     with(named("a", "b"), [](auto& c) {
       // The parser keeps both and does not choose between them; rendering writes both back.
       c.expires = utc(2015, 10, 21, 7, 28);
       c.max_age = 60;
     })},
    {"unknown attributes and empty ones skipped", "a=b;; Foo=bar ;Version=1;",
     named("a", "b")},
};

INSTANTIATE_TEST_SUITE_P(Table, SetCookieParsing, ::testing::ValuesIn(kParseCases));

struct DateCase {
  const char* input;
  std::optional<sys_seconds> expected;
};

class CookieDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(CookieDates, FollowTheCookieDateAlgorithm) {
  EXPECT_EQ(parse_cookie_date(GetParam().input), GetParam().expected) << GetParam().input;
}

// Two-digit years 69 and below map to 20xx and 70 and above to 19xx. Years run from 1601 to 9999.
// A time of day is required, and impossible days and hours are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, CookieDates,
    ::testing::Values(DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37)},
                      DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37)},
                      DateCase{"Sun Nov  6 08:49:37 1994", utc(1994, 11, 6, 8, 49, 37)},
                      DateCase{"6 november 2069 8:9:7", utc(2069, 11, 6, 8, 9, 7)},
                      DateCase{"01 Jan 69 00:00:00", utc(2069, 1, 1)},
                      DateCase{"01 Jan 70 00:00:00", utc(1970, 1, 1)},
                      DateCase{"01 Jan 1601 00:00:00", utc(1601, 1, 1)},
                      DateCase{"31 Dec 9999 23:59:59", utc(9999, 12, 31, 23, 59, 59)},
                      DateCase{"01 Jan 1600 00:00:00", std::nullopt},
                      DateCase{"30 Feb 2020 00:00:00", std::nullopt},
                      DateCase{"32 Jan 2020 00:00:00", std::nullopt},
                      DateCase{"01 Jan 2020 24:00:00", std::nullopt},
                      DateCase{"01 Jan 2020", std::nullopt},
                      DateCase{"01 Foo 2020 00:00:00", std::nullopt},
                      DateCase{"01 Jan 12345 00:00:00", std::nullopt},
                      DateCase{"", std::nullopt}));

TEST(HttpDate, IsTheImfFixdateForm) {
  EXPECT_EQ(format_http_date(utc(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(utc(2025, 1, 1, 12)), "Wed, 01 Jan 2025 12:00:00 GMT");
  // The weekday comes from the date itself: 1 January 1601 was a Monday.
  EXPECT_EQ(format_http_date(utc(1601, 1, 1)), "Mon, 01 Jan 1601 00:00:00 GMT");
}

struct Rfc3339Case {
  const char* input;
  std::optional<Instant> expected;
};

class Rfc3339Reading : public ::testing::TestWithParam<Rfc3339Case> {};

TEST_P(Rfc3339Reading, GivesTheUtcInstant) {
  EXPECT_EQ(parse_rfc3339(GetParam().input), GetParam().expected) << GetParam().input;
}

// The offset is subtracted to reach UTC, so 03:04:05+02:30 gives 00:34:05 and can cross into the
// day before. Fractions are cut to microseconds, so .123456789 gives 123456 µs. Second 60 rolls
// into the next minute. Lower-case t and z are allowed, but a space separator, a missing or
// colon-less offset, +24:00 and trailing text are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339Reading,
    ::testing::Values(
        Rfc3339Case{"2030-01-02T03:04:05Z", utc(2030, 1, 2, 3, 4, 5)},
        Rfc3339Case{"2030-01-02t03:04:05z", utc(2030, 1, 2, 3, 4, 5)},
        Rfc3339Case{"2030-01-02T03:04:05+02:30", utc(2030, 1, 2, 0, 34, 5)},
        Rfc3339Case{"2030-01-02T03:04:05-00:00", utc(2030, 1, 2, 3, 4, 5)},
        Rfc3339Case{"2030-01-01T00:30:00+01:00", utc(2029, 12, 31, 23, 30)},
        Rfc3339Case{"2030-01-02T03:04:05.5Z", Instant{utc(2030, 1, 2, 3, 4, 5)} + 500ms},
        Rfc3339Case{"2030-01-02T03:04:05.123456789Z", Instant{utc(2030, 1, 2, 3, 4, 5)} + 123456us},
        Rfc3339Case{"2016-12-31T23:59:60Z", utc(2017, 1, 1)},
        Rfc3339Case{"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
        Rfc3339Case{"2023-02-29T00:00:00Z", std::nullopt},
        Rfc3339Case{"2030-01-02 03:04:05Z", std::nullopt},
        Rfc3339Case{"2030-01-02T03:04:05", std::nullopt},
        Rfc3339Case{"2030-01-02T03:04:05.Z", std::nullopt},
        Rfc3339Case{"2030-01-02T03:04Z", std::nullopt},
        Rfc3339Case{"2030-1-02T03:04:05Z", std::nullopt},
        Rfc3339Case{"2030-01-02T24:00:00Z", std::nullopt},
        Rfc3339Case{"2030-01-02T03:04:05+0200", std::nullopt},
        Rfc3339Case{"2030-01-02T03:04:05+24:00", std::nullopt},
        Rfc3339Case{"2030-01-02T03:04:05Z ", std::nullopt},
        Rfc3339Case{"not a date", std::nullopt}));

TEST(Rfc3339Writing, IsUtcWholeSecondsWithFourDigitYears) {
  // Fractions are dropped, not rounded: .999 s stays in second 05. Years below 1000 get four
  // digits with leading zeros.
  EXPECT_EQ(format_rfc3339_utc(Instant{utc(2030, 1, 2, 3, 4, 5)} + 999ms), "2030-01-02T03:04:05Z");
  EXPECT_EQ(format_rfc3339_utc(Instant{utc(999, 12, 31, 23, 59, 59)}), "0999-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339_utc(kLatestInstant), "9999-12-31T23:59:59Z");
}

struct RenderCase {
  const char* label;
  ParsedCookie cookie;
  std::string expected;
};

class RawCookieRendering : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RawCookieRendering, WritesAttributesInTheFixedOrder) {
  const RenderCase& c = GetParam();
  const std::string text = render_raw_cookie(c.cookie);
  EXPECT_EQ(text, c.expected) << c.label;
  // What is written reads back as the same cookie, up to the Secure that
  // Partitioned and SameSite=None imply.
  auto back = parse_set_cookie(text);
  ASSERT_TRUE(back.has_value());
  ParsedCookie expected = c.cookie;
  // secure_only() folds in the Secure that rendering adds for Partitioned or SameSite=None, so the
  // reparsed cookie can equal the expected one.
  expected.secure = expected.secure_only();
  EXPECT_EQ(*back, expected);
}

// Attributes come out as HttpOnly, SameSite, Partitioned, Secure, Path, Domain, Max-Age, Expires,
// with Secure written whenever secure_only holds.
INSTANTIATE_TEST_SUITE_P(
    Table, RawCookieRendering,
    ::testing::Values(
        RenderCase{"bare", named("sid", "x"), "sid=x"},
        RenderCase{"SameSite=None gets Secure after it",
                   with(named("a", "b"), [](auto& c) { c.same_site = SameSite::None; }),
                   "a=b; SameSite=None; Secure"},
        RenderCase{"Partitioned gets Secure",
                   with(named("a", "b"), [](auto& c) { c.partitioned = true; }), "a=b; Partitioned; Secure"},
        RenderCase{"Lax stays without Secure", with(named("a", "b"), [](auto& c) { c.same_site = SameSite::Lax; }),
                   "a=b; SameSite=Lax"},
        RenderCase{"everything, in order",
                   with(named("a", "b"),
                        [](auto& c) {
                          c.expires = utc(2015, 10, 21, 7, 28);
                          // A negative Max-Age is written as it stands, not clamped or dropped.
                          c.max_age = -1;
                          c.domain = "Example.com";
                          c.path = "/p";
                          c.secure = true;
                          c.partitioned = true;
                          c.same_site = SameSite::Strict;
                          c.http_only = true;
                        }),
                   "a=b; HttpOnly; SameSite=Strict; Partitioned; Secure; Path=/p; Domain=Example.com; "
                   "Max-Age=-1; Expires=Wed, 21 Oct 2015 07:28:00 GMT"}));

// Attribute names come out in canonical case and order whatever the input, and the leading dot of
// Domain is already gone after parsing.
TEST(RawCookieRendering, KeepsMaxAgeAndExpiresAsReceived) {
  auto c = parse_set_cookie("id=1; expires=Thu, 01 Jan 2026 00:00:00 GMT; max-age=3600; domain=.a.example");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(render_raw_cookie(*c), "id=1; Domain=a.example; Max-Age=3600; Expires=Thu, 01 Jan 2026 00:00:00 GMT");
}

}  // namespace
}  // namespace tovaren::jar
