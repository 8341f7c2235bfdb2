// The storage and retrieval model: which cookies an answer leaves in the
// jar and which a request carries.
#include <gtest/gtest.h>

#include "jar/cookie_jar.h"
#include "jar/cookie_matching.h"
#include "jar/set_cookie_parser.h"
#include "jar_test_support.h"

namespace tovaren::jar {
namespace {

using namespace std::chrono;
using testing::kNow;
using testing::ManualClock;

struct PathMatchCase {
  const char* request;
  const char* cookie;
  bool matches;
};

class PathMatching : public ::testing::TestWithParam<PathMatchCase> {};

TEST_P(PathMatching, FollowsSection514) {
  const auto& c = GetParam();
  EXPECT_EQ(path_match(c.request, c.cookie), c.matches) << c.request << " vs " << c.cookie;
}

// The rows pin the edges: a cookie path is a prefix only at a "/" boundary, so "/a" covers "/a/b"
// but not "/ab". "/a/" does not cover "/a" itself, and the comparison is case-sensitive ("/A"
// against "/a").
INSTANTIATE_TEST_SUITE_P(Table, PathMatching,
                         ::testing::Values(PathMatchCase{"/", "/", true}, PathMatchCase{"/a", "/", true},
                                           PathMatchCase{"/a", "/a", true}, PathMatchCase{"/a/b", "/a", true},
                                           PathMatchCase{"/a/", "/a/", true}, PathMatchCase{"/a/b", "/a/", true},
                                           PathMatchCase{"/ab", "/a", false}, PathMatchCase{"/a", "/a/", false},
                                           PathMatchCase{"/", "/a", false}, PathMatchCase{"/A", "/a", false}));

struct DomainMatchCase {
  const char* host;
  const char* domain;
  bool matches;
};

class DomainMatching : public ::testing::TestWithParam<DomainMatchCase> {};

TEST_P(DomainMatching, FollowsSection513) {
  const auto& c = GetParam();
  EXPECT_EQ(domain_match(c.host, c.domain), c.matches) << c.host << " vs " << c.domain;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DomainMatching,
    ::testing::Values(DomainMatchCase{"example.com", "example.com", true},
                      DomainMatchCase{"www.example.com", "example.com", true},
                      DomainMatchCase{"a.b.example.com", "example.com", true},
                      DomainMatchCase{"badexample.com", "example.com", false},
                      DomainMatchCase{"example.com", "www.example.com", false},
                      DomainMatchCase{"127.0.0.1", "127.0.0.1", true},
                      DomainMatchCase{"127.0.0.1", "0.0.1", false},
                      DomainMatchCase{"[::1]", "[::1]", true}));

// The default path is the request path up to, not including, its last "/". A path that is empty,
// does not start with "/", or has only one "/" gives "/". Trace: "/a/b/" cuts at the final slash
// to "/a/b".
TEST(DefaultPath, IsTheDirectoryOfTheRequestPath) {
  EXPECT_EQ(default_path("/a/b/c"), "/a/b");
  EXPECT_EQ(default_path("/a/b/"), "/a/b");
  EXPECT_EQ(default_path("/a"), "/");
  EXPECT_EQ(default_path("/"), "/");
  EXPECT_EQ(default_path(""), "/");
  EXPECT_EQ(default_path("a/b"), "/");
}

// The third member is true for an https target and false for an http one; the path defaults to the
// root.
RequestTarget https(std::string host, std::string path = "/") { return {std::move(host), std::move(path), true}; }
RequestTarget http(std::string host, std::string path = "/") { return {std::move(host), std::move(path), false}; }

// A store with the cookies of one answer, at kNow.
CookieStore store_answer(const RequestTarget& from, std::initializer_list<const char*> set_cookies,
                         Instant now = Instant{kNow}) {
  // Each parse result is dereferenced without a check, so every string given here must parse. The
  // cookies are stored in list order, all at the same instant.
  CookieStore store;
  for (const char* v : set_cookies) store.store(*parse_set_cookie(v), from, now);
  return store;
}

std::optional<std::string> header(const CookieStore& store, const RequestTarget& to, Instant now = Instant{kNow}) {
  return store.cookie_header(to, now);
}

struct ScopeCase {
  const char* label;
  RequestTarget from;
  const char* set_cookie;
  RequestTarget to;
  bool sent;
};

class CookieScope : public ::testing::TestWithParam<ScopeCase> {};

// Each row stores one Set-Cookie value from one target and checks only whether any Cookie header
// comes out for the other.
TEST_P(CookieScope, DecidesWhereTheCookieGoes) {
  const auto& c = GetParam();
  CookieStore store = store_answer(c.from, {c.set_cookie});
  EXPECT_EQ(header(store, c.to).has_value(), c.sent) << c.label;
}

// Notable rows: a Domain with a leading dot and upper case still covers "example.com". A Domain
// the answering host is not under never reaches that domain. On an IP host, a different Domain
// keeps the cookie from going even back to that IP. A Path not starting with "/" falls back to the
// default path "/api". A Secure cookie set over http is still sent to https. SameSite=None and
// Partitioned keep a cookie from http just as Secure does.
INSTANTIATE_TEST_SUITE_P(
    Table, CookieScope,
    ::testing::Values(
        ScopeCase{"host-only to its host", https("api.example.com"), "a=1", https("api.example.com"), true},
        ScopeCase{"host-only not to a subdomain", https("example.com"), "a=1", https("www.example.com"), false},
        ScopeCase{"Domain covers subdomains", https("www.example.com"), "a=1; Domain=example.com",
                  https("x.y.example.com"), true},
        ScopeCase{"Domain covers itself", https("www.example.com"), "a=1; Domain=.EXAMPLE.com", https("example.com"),
                  true},
        ScopeCase{"Domain not to a look-alike", https("www.example.com"), "a=1; Domain=example.com",
                  https("badexample.com"), false},
        ScopeCase{"Domain outside the request host is ignored", https("example.com"), "a=1; Domain=other.com",
                  https("other.com"), false},
        ScopeCase{"Domain of a parent's sibling is ignored", https("a.example.com"), "a=1; Domain=b.example.com",
                  https("b.example.com"), false},
        ScopeCase{"Domain on an IP host must be the host", https("127.0.0.1"), "a=1; Domain=0.0.1",
                  https("127.0.0.1"), false},
        ScopeCase{"Path attribute scopes", https("h"), "a=1; Path=/api", https("h", "/api/x"), true},
        ScopeCase{"Path attribute excludes others", https("h"), "a=1; Path=/api", https("h", "/apix"), false},
        ScopeCase{"default path from the request", https("h", "/api/login"), "a=1", https("h", "/api/me"), true},
        ScopeCase{"default path excludes the root", https("h", "/api/login"), "a=1", https("h", "/"), false},
        ScopeCase{"relative Path gives the default path", https("h", "/api/login"), "a=1; Path=other",
                  https("h", "/api/x"), true},
        ScopeCase{"Secure to https", http("h"), "a=1; Secure", https("h"), true},
        ScopeCase{"Secure not to http", https("h"), "a=1; Secure", http("h"), false},
        ScopeCase{"SameSite=None counts as Secure", https("h"), "a=1; SameSite=None", http("h"), false},
        ScopeCase{"Partitioned counts as Secure", https("h"), "a=1; Partitioned", http("h"), false},
        ScopeCase{"plain cookie to http", https("h"), "a=1", http("h"), true}));

// For "/api/v1/q" the matches are b (path length 7), c (4) and a (default path "/", length 1),
// joined in that order; d's "/x" does not match.
TEST(CookieStore, JoinsMatchingCookiesLongestPathFirst) {
  CookieStore store = store_answer(https("h", "/"), {"a=1", "b=2; Path=/api/v1", "c=3; Path=/api", "d=4; Path=/x"});
  EXPECT_EQ(header(store, https("h", "/api/v1/q")), "b=2; c=3; a=1");
  EXPECT_EQ(header(store, https("other")), std::nullopt);
}

TEST(CookieStore, ReplacesOnSameDomainPathAndName) {
  // "a=2" replaces "a=1" (same name, host and default path "/"). "a=3" has path "/p" and stays
  // beside it, giving two cookies, and "/x" matches only the "/" one.
  CookieStore store = store_answer(https("example.com"), {"a=1", "a=2", "a=3; Path=/p"});
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(header(store, https("example.com", "/x")), "a=2");
  // A suffix cookie with the same domain text replaces the host-only one.
  store.store(*parse_set_cookie("a=4; Domain=example.com"), https("example.com", "/"), Instant{kNow});
  EXPECT_EQ(store.size(), 2u);
  // The count staying at 2, with a host-only cookie unable to reach www, shows "a=4" took the
  // place of "a=2".
  EXPECT_EQ(header(store, https("www.example.com", "/x")), "a=4");
}

TEST(CookieStore, MaxAgeDecidesExpiryOverExpires) {
  CookieStore store =
      store_answer(https("h"), {"a=1; Max-Age=60; Expires=Fri, 01 Jan 2100 00:00:00 GMT"});
  const auto cookies = store.all();
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].expiry, CookieExpiry{AtUtc{Instant{kNow + 60s}}});
  // The expiry instant itself counts as expired: the cookie is sent at +59s but not at +60s.
  EXPECT_TRUE(header(store, https("h"), Instant{kNow + 59s}).has_value());
  EXPECT_FALSE(header(store, https("h"), Instant{kNow + 60s}).has_value());
}

TEST(CookieStore, ExpiryForms) {
  CookieStore store = store_answer(https("h"), {"s=1", "e=2; Expires=Fri, 01 Jan 2100 00:00:00 GMT",
                                                "m=3; Max-Age=99999999999999999999"});
  std::map<std::string, CookieExpiry> by_name;
  for (const auto& c : store.all()) by_name.emplace(c.cookie.name, c.expiry);
  EXPECT_EQ(by_name.at("s"), CookieExpiry{SessionEnd{}});
  EXPECT_EQ(by_name.at("e"), CookieExpiry{AtUtc{Instant{sys_days{year{2100} / 1 / 1}}}});
  EXPECT_EQ(by_name.at("m"), CookieExpiry{AtUtc{kLatestInstant}});
}

class ExpiredOnArrival : public ::testing::TestWithParam<const char*> {};

TEST_P(ExpiredOnArrival, RemovesItsTwinAndIsNotKept) {
  // Each parameter names "a" with path "/" on host h, so it meets the stored "a=1". Already
  // expired (Max-Age zero or negative, a past Expires, or Max-Age=0 over a future Expires), it
  // removes that cookie and is not stored, leaving only b.
  CookieStore store = store_answer(https("h"), {"a=1; Path=/", "b=2; Path=/"});
  store.store(*parse_set_cookie(GetParam()), https("h"), Instant{kNow});
  EXPECT_EQ(header(store, https("h")), "b=2") << GetParam();
  EXPECT_EQ(store.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, ExpiredOnArrival,
                         ::testing::Values("a=x; Path=/; Max-Age=0", "a=x; Path=/; Max-Age=-1",
                                           "a=x; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                                           "a=x; Path=/; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Max-Age=0"));

TEST(CookieStore, ExpiredCookiesStayButAreNeverSent) {
  // At kNow + 11s, "a" (Max-Age=10) is past its expiry and is left out of both the header and
  // persistent_cookies. "b" is a session cookie, so persistent_cookies never lists it, and at kNow
  // only "a" counts.
  CookieStore store = store_answer(https("h"), {"a=1; Max-Age=10", "b=2"});
  EXPECT_EQ(header(store, https("h"), Instant{kNow + 11s}), "b=2");
  EXPECT_EQ(store.persistent_cookies(Instant{kNow + 11s}).size(), 0u);
  EXPECT_EQ(store.persistent_cookies(Instant{kNow}).size(), 1u);
}

TEST(CookieStore, NotPresentAndEmptyScopesMatchNothing) {
  CookieStore store;
  // Both cookies are kept, as size 2 shows, yet with a NotPresent or Empty scope neither goes to
  // any host, not even an empty one.
  store.put({*parse_set_cookie("a=1"), {"/", true}, NotPresent{}, SessionEnd{}});
  store.put({*parse_set_cookie("b=1"), {"/", true}, Empty{}, SessionEnd{}});
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(header(store, https("h")), std::nullopt);
  EXPECT_EQ(header(store, https("")), std::nullopt);
}

TEST(CookieStore, AnswerWithoutHostIsIgnored) {
  CookieStore store = store_answer(https(""), {"a=1"});
  EXPECT_EQ(store.size(), 0u);
}

struct UrlCase {
  const char* url;
  bool gets_secure_cookie;
};

class JarWithUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(JarWithUrls, SecureCookiesGoToHttpsAndLoopbackOnly) {
  ManualClock clock;
  CookieJar jar(clock.clock());
  const auto& c = GetParam();
  auto url = url::Url::parse(c.url);
  ASSERT_TRUE(url.ok()) << c.url;
  jar.store_from(*url, {"s=1; Secure", "p=2"});
  EXPECT_EQ(jar.cookie_header_for(*url), c.gets_secure_cookie ? "s=1; p=2" : "p=2") << c.url;
}

INSTANTIATE_TEST_SUITE_P(Table, JarWithUrls,
                         ::testing::Values(UrlCase{"https://api.example.com/x", true},
                                           UrlCase{"http://api.example.com/x", false},
                                           UrlCase{"http://localhost:8080/x", true},
                                           UrlCase{"http://127.0.0.1:9/x", true},
                                           UrlCase{"http://127.1.2.3/x", true},
                                           UrlCase{"http://[::1]/x", true},
                                           UrlCase{"http://128.0.0.1/x", false}));

TEST(CookieJar, UsesTheUrlHostAndPathWithoutQuery) {
  ManualClock clock;
  CookieJar jar(clock.clock());
  // The URL parser lowers the host. The path "/api/login" gives the cookies without a Path the
  // default path "/api", and neither query nor fragment plays a part.
  auto set_from = url::Url::parse("https://WWW.Example.com/api/login?next=/x#f");
  ASSERT_TRUE(set_from.ok());
  // "broken" has no "=" and shows up in none of the headers below.
  jar.store_from(*set_from, {"sid=1", "broken", "dom=2; Domain=example.com; Path=/", "gone=3; Max-Age=5"});
  auto same_dir = url::Url::parse("https://www.example.com/api/me?x=/");
  auto sibling = url::Url::parse("https://example.com/api/me");
  ASSERT_TRUE(same_dir.ok() && sibling.ok());
  // sid and gone (path "/api", length 4) come before dom (path "/"), and between equal paths the
  // header keeps the order of storing. The request's "?x=/" does not affect matching.
  EXPECT_EQ(jar.cookie_header_for(*same_dir), "sid=1; gone=3; dom=2");
  EXPECT_EQ(jar.cookie_header_for(*sibling), "dom=2");
  clock.advance(5s);
  // Five seconds on, gone (Max-Age=5) is at its expiry and is dropped, as in
  // MaxAgeDecidesExpiryOverExpires.
  EXPECT_EQ(jar.cookie_header_for(*same_dir), "sid=1; dom=2");
}

}  // namespace
}  // namespace tovaren::jar
