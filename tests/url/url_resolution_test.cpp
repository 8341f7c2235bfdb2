// What the shell asks of URLs: resolving the proxy's targets against the
// remote origin, parsing TOVAREN_REMOTE, replacing the query, origins.
#include <gtest/gtest.h>

#include "url/url.h"

namespace {

using tovaren::url::Url;

// On failure this records a non-fatal failure naming the input and the error, then returns a
// default-constructed Url so the test runs on. Its later checks then fail against that empty
// value.
Url parse_ok(std::string_view text, const Url* base = nullptr) {
  auto url = Url::parse(text, base);
  EXPECT_TRUE(url.ok()) << text << ": " << url.error();
  return url.ok() ? std::move(url).value() : Url{};
}

// The expected outcome of resolving one target against the remote origin. A nullopt query means no
// "?" at all, which differs from an empty query.
struct Resolution {
  const char* target;
  const char* path;
  std::optional<std::string> query;
  const char* href;
};

class ProxyTargetResolution : public ::testing::TestWithParam<Resolution> {};

// Besides the listed fields, every target must stay on https with host tovaren.app and no port,
// whatever dot segments it holds.
TEST_P(ProxyTargetResolution, AgainstTheRemoteOrigin) {
  const Url remote = parse_ok("https://tovaren.app/");
  const Resolution& c = GetParam();
  const Url url = parse_ok(c.target, &remote);
  EXPECT_EQ(url.path(), c.path);
  EXPECT_EQ(url.query(), c.query);
  EXPECT_EQ(url.href(), c.href);
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "tovaren.app");
  EXPECT_EQ(url.port(), std::nullopt);
}

// Percent-encoded dots in either case, and mixed forms such as ".%2e", count as "..". In this
// special scheme a backslash counts as a slash. A ".." at the root is dropped, so "/../../api/x"
// stays at "/api/x". Existing escapes are kept undecoded ("%41" stays). A space and "'" in the
// query become %20 and %27. Non-ASCII path text is encoded as its UTF-8 bytes, so "é" becomes
// %C3%A9.
INSTANTIATE_TEST_SUITE_P(
    Targets, ProxyTargetResolution,
    ::testing::Values(
        // Climbing out of /api/, in every spelling of "..", lands outside it.
        Resolution{"/api/%2e%2e/admin", "/admin", std::nullopt, "https://tovaren.app/admin"},
        Resolution{"/api/%2E%2E/admin", "/admin", std::nullopt, "https://tovaren.app/admin"},
        Resolution{"/api/.%2e/admin", "/admin", std::nullopt, "https://tovaren.app/admin"},
        Resolution{"/api/../admin", "/admin", std::nullopt, "https://tovaren.app/admin"},
        Resolution{"/api\\..\\admin", "/admin", std::nullopt, "https://tovaren.app/admin"},
        Resolution{"/api/../analytics.js", "/analytics.js", std::nullopt, "https://tovaren.app/analytics.js"},
        Resolution{"/api/./records/%2e/sync", "/api/records/sync", std::nullopt,
                   "https://tovaren.app/api/records/sync"},
        Resolution{"/../../api/x", "/api/x", std::nullopt, "https://tovaren.app/api/x"},
        // The query is kept as received; what may not stand in a URL is encoded.
        Resolution{"/api/x?y=1", "/api/x", "y=1", "https://tovaren.app/api/x?y=1"},
        Resolution{"/analytics.js?v=2", "/analytics.js", "v=2", "https://tovaren.app/analytics.js?v=2"},
        Resolution{"/api/x?a=%2F&b=c%20d", "/api/x", "a=%2F&b=c%20d", "https://tovaren.app/api/x?a=%2F&b=c%20d"},
        Resolution{"/api/x?q=a b'", "/api/x", "q=a%20b%27", "https://tovaren.app/api/x?q=a%20b%27"},
        Resolution{"/api/a b/é", "/api/a%20b/%C3%A9", std::nullopt, "https://tovaren.app/api/a%20b/%C3%A9"},
        Resolution{"/api/%41", "/api/%41", std::nullopt, "https://tovaren.app/api/%41"},
        Resolution{"/", "/", std::nullopt, "https://tovaren.app/"}));

TEST(ProxyTargetResolution, DoubleSlashTargetNamesAnotherHost) {
  // Why the proxy takes only single-slash targets: "//" starts an authority.
  const Url remote = parse_ok("https://tovaren.app/");
  EXPECT_EQ(parse_ok("//evil.example/api/x", &remote).host(), "evil.example");
  // The backslash counts as a slash here too, so "/\" also starts an authority.
  EXPECT_EQ(parse_ok("/\\evil.example/api/x", &remote).host(), "evil.example");
}

TEST(ProxyTargetResolution, RemoteWithPortKeepsIt) {
  // The target is an absolute path, so the base path "/base/" is replaced. The non-default port
  // 8443 is carried over from the base.
  const Url remote = parse_ok("https://staging.tovaren.app:8443/base/");
  const Url url = parse_ok("/api/x", &remote);
  EXPECT_EQ(url.href(), "https://staging.tovaren.app:8443/api/x");
  EXPECT_EQ(url.port(), 8443);
}

struct RemoteCase {
  const char* input;
  const char* scheme;
  const char* host;
  const char* href;
};

class RemoteOrigin : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteOrigin, ParsesLowered) {
  const RemoteCase& c = GetParam();
  const Url url = parse_ok(c.input);
  EXPECT_EQ(url.scheme(), c.scheme);
  EXPECT_EQ(url.host(), c.host);
  EXPECT_EQ(url.href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RemoteOrigin,
    ::testing::Values(RemoteCase{"https://tovaren.app", "https", "tovaren.app", "https://tovaren.app/"},
                      RemoteCase{"HTTPS://TOVAREN.APP/", "https", "tovaren.app", "https://tovaren.app/"},
                      RemoteCase{"HtTpS://Staging.Tovaren.App:443/", "https", "staging.tovaren.app",
                                 "https://staging.tovaren.app/"},
                      // A trailing "." stays: the host then differs from "tovaren.app".
                      RemoteCase{"https://tovaren.app./", "https", "tovaren.app.", "https://tovaren.app./"},
                      RemoteCase{"https://ＴＯＶＡＲＥＮ．app/", "https", "tovaren.app", "https://tovaren.app/"},
                      RemoteCase{"https://user:pw@tovaren.app/x", "https", "tovaren.app",
                                 "https://user:pw@tovaren.app/x"},
                      RemoteCase{"https://bücher.example/", "https", "xn--bcher-kva.example",
                                 "https://xn--bcher-kva.example/"},
                      RemoteCase{"http://127.1/", "http", "127.0.0.1", "http://127.0.0.1/"},
                      RemoteCase{"http://[::1]:8080/", "http", "[::1]", "http://[::1]:8080/"},
                      RemoteCase{"tovaren://app/index.html", "tovaren", "app", "tovaren://app/index.html"},
                      RemoteCase{"TOVAREN://APP/", "tovaren", "APP", "tovaren://APP/"}));

struct FailureCase {
  const char* input;
  const char* reason;
};

class ParseFailure : public ::testing::TestWithParam<FailureCase> {};

// The reason must match exactly. ASSERT_FALSE stops before error() is read when parsing
// unexpectedly succeeds.
TEST_P(ParseFailure, CarriesAShortReason) {
  const auto url = Url::parse(GetParam().input);
  ASSERT_FALSE(url.ok()) << url->href();
  EXPECT_EQ(url.error(), GetParam().reason);
}

// Input without a scheme fails the same way whether it is empty, a bare host or a path, since no
// base is given. A port above 65535 differs from one with non-digits.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ParseFailure,
    ::testing::Values(FailureCase{"", "missing scheme"}, FailureCase{"tovaren.app", "missing scheme"},
                      FailureCase{"/api/x", "missing scheme"}, FailureCase{"https://", "missing host"},
                      FailureCase{"https://user@/", "missing host"},
                      FailureCase{"https://tovaren.app:99999/", "port out of range"},
                      FailureCase{"https://tovaren.app:4x3/", "invalid port"},
                      FailureCase{"https://tova ren.app/", "invalid host: forbidden code point"},
                      FailureCase{"https://[::1/", "invalid IPv6 address: unclosed"},
                      FailureCase{"https://256.256.256.256/", "invalid IPv4 address: part out of range"},
                      FailureCase{"https://\xC2\xAD/", "invalid host: domain to ASCII failed"}));

// The calls build on each other. An empty string keeps a bare "?", nullopt removes the query, and
// the fragment survives all three.
TEST(SetQuery, ReplacesOrRemovesTheQueryAndKeepsTheFragment) {
  Url url = parse_ok("https://tovaren.app/api/x?y=1#frag");
  url.set_query("z=2&w=%20");
  EXPECT_EQ(url.href(), "https://tovaren.app/api/x?z=2&w=%20#frag");
  url.set_query("");
  EXPECT_EQ(url.href(), "https://tovaren.app/api/x?#frag");
  url.set_query(std::nullopt);
  EXPECT_EQ(url.href(), "https://tovaren.app/api/x#frag");
  EXPECT_EQ(url.query(), std::nullopt);
  EXPECT_EQ(url.fragment(), "frag");
}

// In a special scheme, space, "#", "'" and non-ASCII text are encoded, so the result parses back
// unchanged. In the opaque non-special "tovaren:app" only "'" is shown staying as is.
TEST(SetQuery, EncodesWhatMayNotStandInAQuery) {
  Url url = parse_ok("https://tovaren.app/api/x");
  url.set_query("a b#c'é");
  EXPECT_EQ(url.query(), "a%20b%23c%27%C3%A9");
  // The result reads back as itself.
  EXPECT_EQ(parse_ok(url.href()).href(), url.href());

  Url opaque = parse_ok("tovaren:app#f");
  opaque.set_query("q'=1");
  EXPECT_EQ(opaque.href(), "tovaren:app?q'=1#f");  // "'" stays outside special schemes
}

// The default port is dropped from the origin and credentials are left out. The non-special and
// file schemes give "null", while a blob URL takes the origin of the URL it wraps.
TEST(Origin, OfHttpsAndTovarenUrls) {
  EXPECT_EQ(parse_ok("https://tovaren.app/api/x?y=1#z").origin(), "https://tovaren.app");
  EXPECT_EQ(parse_ok("https://tovaren.app:443/").origin(), "https://tovaren.app");
  EXPECT_EQ(parse_ok("https://user:pw@staging.tovaren.app:8443/").origin(), "https://staging.tovaren.app:8443");
  // The private scheme is not special: its origin is opaque.
  EXPECT_EQ(parse_ok("tovaren://app/").origin(), "null");
  EXPECT_EQ(parse_ok("file:///tmp/x").origin(), "null");
  EXPECT_EQ(parse_ok("blob:https://tovaren.app/1234").origin(), "https://tovaren.app");
}

TEST(PathAndHref, OfTheAppOrigin) {
  const Url app = parse_ok("tovaren://app/");
  EXPECT_FALSE(app.is_special());
  EXPECT_FALSE(app.has_opaque_path());
  EXPECT_EQ(app.path(), "/");
  const Url page = parse_ok("/api/../zh/index.html?x=1#top", &app);
  EXPECT_EQ(page.href(), "tovaren://app/zh/index.html?x=1#top");
  EXPECT_EQ(page.href(/*exclude_fragment=*/true), "tovaren://app/zh/index.html?x=1");
}

}  // namespace
