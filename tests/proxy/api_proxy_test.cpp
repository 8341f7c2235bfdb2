// The API proxy against the live HTTPS test service.
#include <gtest/gtest.h>
#include <sodium.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <fstream>
#include <sstream>

#include "common/ascii.h"
#include "proxy/location_rewrite.h"
#include "proxy/proxy_fixture.h"
#include "proxy/proxy_target.h"
#include "support/content_coding.h"

namespace tovaren::testing {
namespace {

using platform::Answer;

// The fixed texts of the answers the proxy makes itself, compared byte for byte by expect_text.
// kBadTarget goes with 400, kUnreachable and kBodyCut go with 503, and kBadAnswer goes with 502,
// as the tests below pair them.
const std::string kBadTarget = "坏的接口地址";
const std::string kUnreachable = "连不上服务器";
const std::string kBodyCut = "服务器回应未收完整";
const std::string kBadAnswer = "回应坏了";
// A proxy-made answer carries exactly this one header. expect_text compares the whole list, so any
// extra header fails the check.
const Headers kTextHeaders = {{"Content-Type", "text/plain; charset=utf-8"}};

// Returns the value of every header whose name matches `name` case-insensitively, in answer order.
// It is empty when none matches. It is used for Set-Cookie and Location, which may repeat.
std::vector<std::string> all(const Answer& a, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : a.headers)
    if (equals_ignoring_ascii_case(h.name, name)) out.push_back(h.value);
  return out;
}

// Reads the whole file as raw bytes. If the file does not exist, nothing is copied and the result
// is an empty string, so a later find simply reports npos; the polling loop further down relies on
// this.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Checks an answer the proxy made itself rather than relayed: the status, the header list being
// exactly kTextHeaders, and the text as the whole body.
void expect_text(const Answer& a, int status, const std::string& text) {
  EXPECT_EQ(a.status, status);
  EXPECT_EQ(a.headers, kTextHeaders);
  EXPECT_EQ(a.body, text);
}

// ---- where a request goes ------------------------------------------------

TEST(ProxyTarget, PathAndQueryAsReceived) {
  struct Case {
    const char* uri;
    const char* target;
  };
  // proxy_target keeps the path and query as written, including escapes such as the invalid "%zz",
  // and drops the fragment. An empty path becomes "/" unless a query follows, in which case only
  // "?q" is returned. A leading "//" is kept as it stands.
  for (const auto& c : {Case{"tovaren://app/api/x?y=1", "/api/x?y=1"}, Case{"tovaren://app/api/x?y=1#frag", "/api/x?y=1"},
                        Case{"tovaren://app/api/a%2Fb%zz?q=%E4%B8%AD", "/api/a%2Fb%zz?q=%E4%B8%AD"},
                        Case{"tovaren://app", "/"}, Case{"tovaren://app#x", "/"}, Case{"tovaren://app?q", "?q"},
                        Case{"tovaren://app/", "/"}, Case{"tovaren://app//host/api/x", "//host/api/x"}}) {
    // Streaming the URI names the failing row.
    EXPECT_EQ(proxy_target(c.uri), c.target) << c.uri;
  }
}

// Each TEST_P of ProxyTest runs once for every protocol in kProtocols.
class ProxyTest : public ProxyProtocolTest {};
INSTANTIATE_TEST_SUITE_P(Protocols, ProxyTest, kProtocols);

// One row: the page's URI and the target the remote must see for it.
struct Forwarded {
  const char* uri;
  const char* remote_target;
};

// param() yields the row, and the suite is instantiated with kProtocols crossed with the rows.
class ProxyForwards : public ProxyTable<Forwarded> {};

TEST_P(ProxyForwards, ToTheRemoteOriginWithPathAndQuery) {
  // The body is streamed on failure so that a proxy-made error text shows.
  auto answer = call("GET", param().uri);
  EXPECT_EQ(answer.status, 200) << answer.body;
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, param().remote_target);
}

// Dot segments are resolved before forwarding, so "/api/../analytics.js" reaches the remote as
// "/analytics.js". The fragment is dropped. Percent escapes, including invalid ones, pass as
// written, and a bare trailing "?" is kept.
INSTANTIATE_TEST_SUITE_P(
    Targets, ProxyForwards,
    ::testing::Combine(kProtocols, ::testing::Values(Forwarded{"tovaren://app/api/x?y=1", "/api/x?y=1"},
                      Forwarded{"tovaren://app/analytics.js?v=2", "/analytics.js?v=2"},
                      Forwarded{"tovaren://app/analytics.js", "/analytics.js"},
                      Forwarded{"tovaren://app/api/../analytics.js", "/analytics.js"},
                      Forwarded{"tovaren://app/api/a/./b/../c", "/api/a/c"},
                      Forwarded{"tovaren://app/api/records/sync#frag", "/api/records/sync"},
                      Forwarded{"tovaren://app/api/q?a=%zz&b=%E4%B8%AD&c", "/api/q?a=%zz&b=%E4%B8%AD&c"},
                      Forwarded{"tovaren://app/api/sp%20ace", "/api/sp%20ace"},
                      Forwarded{"tovaren://app/api/x?", "/api/x?"})));

class ProxyRefuses : public ProxyTable<const char*> {};

TEST_P(ProxyRefuses, TargetsOutsideTheApiBeforeSendingAnything) {
  // The refusal is a proxy-made 400 with kBadTarget. The empty request log shows the refusal
  // happens before anything reaches the remote.
  expect_text(call("GET", param()), 400, kBadTarget);
  EXPECT_TRUE(service_->requests().empty());
}

// Refused: dot segments that leave /api, whether raw, percent-encoded in either case, or with a
// backslash; "/api" with no slash; "/apix"; the root and the empty path; anything under or
// extending "/analytics.js"; "/Api" in another case; a leading "//"; and any other page. With
// ProxyForwards, the allowed set is paths under "/api/" plus exactly "/analytics.js".
INSTANTIATE_TEST_SUITE_P(Targets, ProxyRefuses,
                         ::testing::Combine(kProtocols, ::testing::Values("tovaren://app/api/../admin", "tovaren://app/api/%2e%2e/admin",
                                           "tovaren://app/api/%2E%2E/admin", "tovaren://app/api/.%2e/admin",
                                           "tovaren://app/api/..\\admin", "tovaren://app/api", "tovaren://app/apix",
                                           "tovaren://app/", "tovaren://app", "tovaren://app/analytics.js/x",
                                           "tovaren://app/analytics.jsx", "tovaren://app/Api/x",
                                           "tovaren://app//evil.example/api/x", "tovaren://app/index.html")));

// ---- what goes out -------------------------------------------------------

TEST_P(ProxyTest, OnlyTheFirstOfContentTypeAcceptAndAcceptLanguageGoesOut) {
  // The page repeats Accept, Content-Type (differing only in case) and Accept-Language, and only
  // the first of each must go out. It also sends cookies, origin, referer, credentials and other
  // headers, which must not go out.
  Headers page = {{"Accept", "application/json"},   {"Accept", "text/html"},
                  {"content-type", "application/json"}, {"Content-Type", "text/plain"},
                  {"Accept-Language", "zh-CN"},     {"Accept-Language", "en"},
                  {"Cookie", "page=1"},             {"Origin", "tovaren://app"},
                  {"Referer", "tovaren://app/x"},   {"User-Agent", "WebKit"},
                  {"X-Requested-With", "x"},        {"Authorization", "Bearer t"}};
  auto answer = call("POST", "tovaren://app/api/h", page, "{}");
  EXPECT_EQ(answer.status, 200);
  auto r = service_->requests().at(0);
  EXPECT_EQ(r.header_values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(r.header_values("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(r.header_values("Accept-Language"), std::vector<std::string>{"zh-CN"});
  // The page's User-Agent is replaced by the shell's own.
  EXPECT_EQ(r.header_values("User-Agent"), std::vector<std::string>{kShellUserAgent});
  // None of these may appear in the outgoing request, whether the page sent it or not. This
  // includes Accept-Encoding and Expect, which the proxy must not add either.
  for (auto never : {"Cookie", "Origin", "Referer", "X-Requested-With", "Authorization", "Accept-Encoding", "Expect"})
    EXPECT_FALSE(r.header(never)) << never;
}

TEST_P(ProxyTest, NoAcceptFromThePageGoesOutAsAnything) {
  call("GET", "tovaren://app/api/x");
  EXPECT_EQ(service_->requests().at(0).header_values("Accept"), std::vector<std::string>{"*/*"});
}

TEST_P(ProxyTest, TheJarsCookiesGoOutNotThePages) {
  // The login answer puts sid=s1 into the proxy's jar. On the next request the page's forged
  // Cookie must be replaced by the jar's value.
  ASSERT_TRUE(rules(R"([{"path": "/api/login", "answers": [{"set_cookie": ["sid=s1; Path=/; Max-Age=600; Secure; HttpOnly"]}]}])"));
  call("POST", "tovaren://app/api/login");
  call("GET", "tovaren://app/api/me", {{"Cookie", "sid=forged"}});
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 2u);
  // The second request is index 1, and it carries only the jar's cookie.
  EXPECT_EQ(seen[1].header_values("Cookie"), std::vector<std::string>{"sid=s1"});
}

struct MethodCase {
  const char* method;
  const char* body;
};

class ProxyMethods : public ProxyTable<MethodCase> {};

// Every method, including uncommon ones, reaches the remote with its name and body unchanged.
TEST_P(ProxyMethods, GoOutUnchangedWithTheWholeBody) {
  const auto& c = param();
  auto answer = call(c.method, "tovaren://app/api/m", {}, c.body);
  EXPECT_EQ(answer.status, 200);
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, c.method);
  EXPECT_EQ(seen[0].body, c.body);
  // An empty POST still declares Content-Length 0 instead of leaving the body length unstated.
  if (std::string_view(c.method) == "POST" && std::string_view(c.body).empty()) {
    EXPECT_EQ(seen[0].header("Content-Length"), "0");
  }
  // A HEAD answer has no body to pass on.
  if (std::string_view(c.method) == "HEAD") {
    EXPECT_TRUE(answer.body.empty());
  }
}

// The rows include OPTIONS and "PURGE" with a body, so the proxy is expected to forward methods
// outside the common set.
INSTANTIATE_TEST_SUITE_P(All, ProxyMethods,
                         ::testing::Combine(kProtocols, ::testing::Values(MethodCase{"GET", ""}, MethodCase{"HEAD", ""}, MethodCase{"POST", ""},
                                           MethodCase{"POST", "{\"a\":1}"}, MethodCase{"PUT", "put body"},
                                           MethodCase{"DELETE", ""}, MethodCase{"PATCH", "patch"},
                                           MethodCase{"OPTIONS", ""}, MethodCase{"PURGE", "x"})));

// ---- what comes back -----------------------------------------------------

TEST_P(ProxyTest, AnswerPassesWithoutLengthCodingAndCookiesBodyUntouched) {
  // The remote answers with a reason phrase, a Content-Encoding of identity, one name repeated in
  // another case, an empty value and a cookie. The body bytes are given in base64.
  ASSERT_TRUE(rules(R"([{"path": "/api/a", "answers": [{"status": 418, "reason": "Teapot",
      "headers": [["Content-Type", "application/octet-stream"], ["Content-Encoding", "identity"], ["X-One", "1"],
                  ["x-one", "2"], ["Cache-Control", "no-store"], ["X-Empty", ""]],
      "set_cookie": ["sid=abc; Path=/; Max-Age=600"],
      "body_b64": "H4sIAAAAAAAAAwEAAP//AAECAw=="}]}])"));
  auto answer = call("GET", "tovaren://app/api/a");
  EXPECT_EQ(answer.status, 418);
  // Content-Encoding and Set-Cookie are absent here. Every other header keeps its order, the case
  // of its name, its duplicates and its empty value.
  const Headers expected = {{"Content-Type", "application/octet-stream"}, {"X-One", "1"}, {"x-one", "2"},
                            {"Cache-Control", "no-store"}, {"X-Empty", ""}};
  EXPECT_EQ(answer.headers, as_received(expected));
  // Compared with an explicit length of 19 because the bytes hold NULs. Equality means the proxy
  // passed the body on untouched and did not decode it.
  EXPECT_EQ(answer.body, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x00\x00\xff\xff\x00\x01\x02\x03", 19));
}

// The remote's own error statuses and bodies pass through unchanged. Only failures to get an
// answer at all become proxy-made answers.
TEST_P(ProxyTest, ErrorAnswersOfTheRemotePassThrough) {
  ASSERT_TRUE(rules(R"([{"path": "/api/e", "answers": [{"status": 503, "headers": [["Content-Type", "application/json"]],
                                                        "body": "{\"error\":\"down\"}"}]}])"));
  auto answer = call("GET", "tovaren://app/api/e");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.headers, as_received({{"Content-Type", "application/json"}}));
  EXPECT_EQ(answer.body, "{\"error\":\"down\"}");
}

TEST_P(ProxyTest, SetCookieIsStrippedAndTheJarFileWritten) {
  // Two cookies with different paths are set. Neither Set-Cookie header reaches the page, and the
  // jar file holds both.
  ASSERT_TRUE(rules(R"([{"path": "/api/login", "answers": [{"body": "ok",
      "set_cookie": ["sid=s1; Path=/; Max-Age=600; Secure", "pref=a; Path=/api; Max-Age=600"]}]}])"));
  auto answer = call("POST", "tovaren://app/api/login", {}, "{}");
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(all(answer, "Set-Cookie").empty());
  const auto file = read_file(proxy_->cookie_path);
  // The jar file stores each cookie's text under a "raw_cookie" key, which these finds look for.
  EXPECT_NE(file.find("\"raw_cookie\": \"sid="), std::string::npos);
  EXPECT_NE(file.find("\"raw_cookie\": \"pref="), std::string::npos);
}

TEST_P(ProxyTest, NoSetCookieWritesNoJarFile) {
  call("GET", "tovaren://app/api/x");
  // An answer that sets no cookie leaves no jar file at all.
  EXPECT_FALSE(std::filesystem::exists(proxy_->cookie_path));
}

TEST_P(ProxyTest, JarIsSavedAlsoWhenTheBodyThenFails) {
  // The head with its cookie arrives whole, then the body stops after 3 of its 10 bytes. The
  // answer becomes 503 with kBodyCut, yet the cookie has already been saved.
  ASSERT_TRUE(rules(R"([{"path": "/api/cut", "answers": [{"body": "0123456789", "truncate": 3,
                                                          "set_cookie": ["sid=late; Path=/; Max-Age=600"]}]}])"));
  expect_text(call("GET", "tovaren://app/api/cut"), 503, kBodyCut);
  EXPECT_NE(read_file(proxy_->cookie_path).find("\"raw_cookie\": \"sid="), std::string::npos);
}

TEST_P(ProxyTest, BodyThatStallsAfterTheHeadIsCut) {
  // This proxy, with a 500 ms limit, replaces the fixture's. The remote sends its head and the
  // first part of the body, then stalls. Because the stall comes after the head, the result is
  // kBodyCut and not kUnreachable, unlike RemoteThatStallsBeforeItsHeadIsUnreachable.
  app_->manage(make_proxy(*service_, data_dir_, std::chrono::milliseconds(500)));
  ASSERT_TRUE(rules(R"([{"path": "/api/stall", "answers": [{"body": "abcdef", "delay_body": 3, "split_at": 2}]}])"));
  expect_text(call("GET", "tovaren://app/api/stall"), 503, kBodyCut);
}

struct LocationCase {
  std::string sent;      // "{P}" stands for the remote's text less its final "/"
  std::string expected;
};

class ProxyLocation : public ProxyTable<LocationCase> {};

std::string expand(std::string s, const std::string& p) {
  for (auto at = s.find("{P}"); at != std::string::npos; at = s.find("{P}")) s.replace(at, 3, p);
  return s;
}

TEST_P(ProxyLocation, IsRewrittenOnlyUnderTheRemotesExactPrefix) {
  const auto sent = expand(param().sent, prefix());
  // The rule is built as JSON rather than as raw text, so the sent value can hold a tab, non-ASCII
  // bytes or nothing at all.
  nlohmann::json rule = {{"path", "/api/go"},
                         {"answers", {{{"status", 302}, {"headers", nlohmann::json::array({nlohmann::json::array({"Location", sent})})}}}}};
  ASSERT_TRUE(service_->script_rules(nlohmann::json::array({rule})));
  auto answer = call("GET", "tovaren://app/api/go");
  EXPECT_EQ(answer.status, 302);
  // The page must see exactly one Location header, holding the rewritten value or the unchanged
  // one.
  EXPECT_EQ(all(answer, "Location"), std::vector<std::string>{expand(param().expected, prefix())});
  // The proxy hands the 302 to the page and does not follow it itself.
  EXPECT_EQ(service_->requests().size(), 1u) << "no redirect is followed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyLocation,
    ::testing::Combine(kProtocols, ::testing::Values(LocationCase{"{P}/api/next", "tovaren://app/api/next"}, LocationCase{"{P}", "tovaren://app/"},
                      LocationCase{"{P}/", "tovaren://app/"}, LocationCase{"{P}?x=1", "tovaren://app?x=1"},
                      LocationCase{"{P}/bazi.html?a=1#top", "tovaren://app/bazi.html?a=1#top"},
                      LocationCase{"{P}\t/x", "{P}\t/x"},  // tab passes the byte test, not the prefix rule
                      LocationCase{"{P}0/api", "{P}0/api"}, LocationCase{"{P}.evil.example/x", "{P}.evil.example/x"},
                      LocationCase{"{P}#f", "{P}#f"}, LocationCase{"/api/next", "/api/next"},
                      LocationCase{"HTTPS://127.0.0.1", "HTTPS://127.0.0.1"},
                      LocationCase{"https://accounts.google.com/o/oauth2", "https://accounts.google.com/o/oauth2"},
                      LocationCase{"{P}/api/\xC3\xA9", "{P}/api/\xC3\xA9"}, LocationCase{"", ""})));

// Upper-cases every ASCII letter of the prefix. The comparison is case-sensitive, so
// rewrite_location returns the upper-case Location unchanged.
TEST_P(ProxyTest, CapitalisedPrefixIsAnotherAddress) {
  std::string upper = prefix();
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  EXPECT_EQ(rewrite_location(upper + "/api/x", prefix()), upper + "/api/x");
}

TEST_P(ProxyTest, EveryLocationOfAnAnswerIsRewritten) {
  // The service's "{origin}" stands for the remote's own address, since the expected values show
  // it rewritten. Both Location headers are rewritten, and each keeps the case of its name.
  ASSERT_TRUE(rules(R"([{"path": "/api/two", "answers": [{"status": 301,
      "headers": [["Location", "{origin}/api/a"], ["location", "{origin}?b"]]}]}])"));
  auto answer = call("GET", "tovaren://app/api/two");
  EXPECT_EQ(answer.headers, as_received({{"Location", "tovaren://app/api/a"}, {"location", "tovaren://app?b"}}));
}

TEST(ProxyRemotePrefix, DropsEveryTrailingSlash) {
  // remote_prefix keeps scheme, host, port and path but strips every trailing slash. So "/base//"
  // gives "/base", and a bare host gets no slash.
  EXPECT_EQ(remote_prefix(url::Url::parse("https://tovaren.app").value()), "https://tovaren.app");
  EXPECT_EQ(remote_prefix(url::Url::parse("https://tovaren.app:8443/base//").value()), "https://tovaren.app:8443/base");
}

TEST_P(ProxyTest, AnswerHeaderThatCannotBePassedOnIsABrokenAnswer) {
  // HTTP/2's own framing refuses such a name before it reaches the proxy.
  if (protocol() == Protocol::Http2) GTEST_SKIP() << "a field name with a space cannot cross HTTP/2";
  // A header name containing a space cannot be handed to the page. The whole answer becomes a
  // proxy-made 502 with kBadAnswer rather than the header being dropped.
  ASSERT_TRUE(rules(R"([{"path": "/api/odd", "answers": [{"headers": [["Bad Name", "x"]], "body": "b"}]}])"));
  expect_text(call("GET", "tovaren://app/api/odd"), 502, kBadAnswer);
}

TEST_P(ProxyTest, AnswerWithMoreHeadersThanThePageCanTakeIsABrokenAnswer) {
  nlohmann::json headers = nlohmann::json::array();
  // 1001 headers, each with its own name. The answer is expected as a 502 with kBadAnswer.
  for (int i = 0; i < 1001; ++i) headers.push_back({"X-N" + std::to_string(i), "v"});
  nlohmann::json rule = {{"path", "/api/many"}, {"answers", {{{"headers", headers}, {"body", "b"}}}}};
  ASSERT_TRUE(service_->script_rules(nlohmann::json::array({rule})));
  expect_text(call("GET", "tovaren://app/api/many"), 502, kBadAnswer);
}

// ---- when the remote cannot be had -----------------------------------------

TEST_P(ProxyTest, RemoteThatRefusesIsUnreachable) {
  // Binds port 0 on loopback so the kernel picks a port, reads the port back and closes the
  // socket. Nothing listens there afterwards, so a connection attempt is refused.
  int port = 0;
  {
    // A port that was free a moment ago.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    close(fd);
  }
  // A second proxy aimed at that port replaces the fixture's proxy through manage.
  auto closed = make_proxy(*service_, data_dir_);
  closed->remote = url::Url::parse("https://127.0.0.1:" + std::to_string(port) + "/").value();
  app_->manage(closed);
  expect_text(call("GET", "tovaren://app/api/x"), 503, kUnreachable);
}

TEST_P(ProxyTest, ConnectionDroppedWithoutAnAnswerIsUnreachable) {
  // The service drops the connection without answering, which is treated like refusal: 503 with
  // kUnreachable.
  ASSERT_TRUE(rules(R"([{"path": "/api/refuse", "answers": [{"fault": "refuse"}]}])"));
  expect_text(call("GET", "tovaren://app/api/refuse"), 503, kUnreachable);
}

TEST_P(ProxyTest, RemoteThatStallsBeforeItsHeadIsUnreachable) {
  // With a 400 ms limit, a remote that delays its head counts as unreachable, unlike one that
  // stalls mid-body.
  app_->manage(make_proxy(*service_, data_dir_, std::chrono::milliseconds(400)));
  ASSERT_TRUE(rules(R"([{"path": "/api/slow", "answers": [{"delay_head": 3}]}])"));
  expect_text(call("GET", "tovaren://app/api/slow"), 503, kUnreachable);
}

TEST_P(ProxyTest, MissingShellStateStillGetsOneAnswer) {
  // A fresh FakeApp manages no proxy. call_all collects every answer, so the check proves the
  // request still gets exactly one answer, a 503 with kUnreachable.
  app_ = std::make_shared<FakeApp>();
  auto answers = call_all("GET", "tovaren://app/api/x");
  ASSERT_EQ(answers.size(), 1u);
  expect_text(answers[0], 503, kUnreachable);
}


// ---- cookies set by any answer ---------------------------------------------

class ProxySetCookieStatus : public ProxyTable<int> {};

TEST_P(ProxySetCookieStatus, IsTakenIntoTheSavedJarAndNeverPassedOn) {
  // Every row also carries a Location header. The cookie's value holds the status, so each row's
  // cookie is distinct.
  nlohmann::json rule = {{"path", "/api/sc"},
                         {"answers", {{{"status", param()}, {"body", ""},
                                       {"headers", nlohmann::json::array({nlohmann::json::array({"Location", "/api/x"})})},
                                       {"set_cookie", {"sid=s" + std::to_string(param()) + "; Path=/; Max-Age=600; Secure"}}}}}};
  ASSERT_TRUE(service_->script_rules(nlohmann::json::array({rule})));
  auto answer = call("GET", "tovaren://app/api/sc");
  // Redirects, 204 and 401 all pass to the page as they are, yet their cookies are taken into the
  // jar.
  EXPECT_EQ(answer.status, param());
  EXPECT_TRUE(all(answer, "Set-Cookie").empty());
  EXPECT_NE(read_file(proxy_->cookie_path).find("sid=s" + std::to_string(param())), std::string::npos);
  call("GET", "tovaren://app/api/next");
  // back() is the latest request. The cookie from the previous answer must go out on it.
  EXPECT_EQ(service_->requests().back().header("Cookie"), "sid=s" + std::to_string(param()));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ProxySetCookieStatus,
                         ::testing::Combine(kProtocols, ::testing::Values(200, 204, 301, 302, 303, 307, 308, 401)));

// The head of an answer that sets a cookie is complete long before its body:
// the cookie is in the jar file, and goes out on other requests, while the
// body still comes.
TEST_P(ProxyTest, JarIsSavedWhenTheHeadIsCompleteBeforeASlowBodyEnds) {
  // The service sends the head and the first body bytes, then waits before the rest, so the cookie
  // is known long before the answer ends.
  ASSERT_TRUE(rules(R"([{"path": "/api/slow-login", "answers": [{"body": "abcdef", "delay_body": 4, "split_at": 2,
                                                               "set_cookie": ["sid=early; Path=/; Max-Age=600; Secure"]}]}])"));
  std::atomic<bool> slow_done{false};
  Answer slow_answer;
  // The slow call runs on its own thread, so this thread can watch the jar file while the body is
  // pending. The lambda captures by reference and is joined below.
  std::thread slow([&] {
    slow_answer = call("GET", "tovaren://app/api/slow-login");
    slow_done = true;
  });
  // Polls every 20 ms for up to 3 seconds. A missing file reads as empty, so polling before the
  // file exists does no harm.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool in_file = false;
  while (!in_file && std::chrono::steady_clock::now() < deadline) {
    in_file = read_file(proxy_->cookie_path).find("sid=early") != std::string::npos;
    if (!in_file) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(in_file) << "the jar file does not hold the cookie while the body is on its way";
  // A second request made while the slow body is still in flight must get through, and it should
  // carry the cookie.
  auto other = call("GET", "tovaren://app/api/other");
  EXPECT_EQ(other.status, 200);
  // This is sampled after the other request. If the slow call had already ended, the order this
  // test relies on would not be shown.
  const bool before_the_body_ended = !slow_done.load();
  slow.join();
  EXPECT_TRUE(before_the_body_ended) << "the slow body ended before the checks; the test proves nothing";
  std::optional<std::string> cookie;
  // Keeps the Cookie header of the last "/api/other" request, or nullopt if that request had none.
  for (const auto& r : service_->requests())
    if (r.path == "/api/other") cookie = r.header("Cookie");
  EXPECT_EQ(cookie, "sid=early");
  EXPECT_EQ(slow_answer.status, 200);
  EXPECT_EQ(slow_answer.body, "abcdef");
}

// ---- answers cut short -------------------------------------------------------

// How the body is framed, and how the connection ends: "complete" bodies are
// whole, "cut" ones stop after 4 of 10 bytes; "clean" ends send TLS
// close_notify, "reset" ones do not.
struct Ending {
  // Printed in failure and skip messages.
  const char* name;
  const char* answer;  // the service's answer, as JSON
  // The status expected over HTTP/1.1. A value of 503 means a proxy-made answer with kBodyCut.
  int http1_status;
  int http2_status;  // 0: the case does not exist over HTTP/2
};

class ProxyEnding : public ProxyTable<Ending> {};

TEST_P(ProxyEnding, CutAnswersAreRefusedCleanEndsPass) {
  const Ending& c = param();
  // Picks the expected status for the protocol under test. A value of 0 skips the case.
  const int expected = protocol() == Protocol::Http2 ? c.http2_status : c.http1_status;
  if (expected == 0) GTEST_SKIP() << c.name << " has no HTTP/2 form";
  nlohmann::json answer = nlohmann::json::parse(c.answer);
  // Every body is 10 bytes. A row's "truncate": 4 stops it after 4.
  answer["body"] = "0123456789";
  ASSERT_TRUE(service_->script_rules(nlohmann::json::array({{{"path", "/api/end"}, {"answers", {answer}}}})));
  auto got = call("GET", "tovaren://app/api/end");
  if (expected == 503) {
    expect_text(got, 503, kBodyCut);
  } else {
    EXPECT_EQ(got.status, expected) << c.name;
    // A row that passes with "truncate" is HTTP/1.1 "no length, cut, clean close": the
    // connection's clean end marks the body's end, so "0123" counts as the whole body.
    EXPECT_EQ(got.body, answer.contains("truncate") ? "0123" : "0123456789") << c.name;
  }
  // The connection is gone or still good: the next request gets through.
  EXPECT_EQ(call("GET", "tovaren://app/api/after").status, 200) << c.name;
}

// With a declared length or chunking, a complete body passes however the connection ends, and a
// cut one is 503. Rows without a length differ between the protocols.
INSTANTIATE_TEST_SUITE_P(
    Framings, ProxyEnding,
    ::testing::Combine(
        kProtocols,
        ::testing::Values(
            Ending{"length, complete, kept", R"({})", 200, 200},
            Ending{"length, complete, clean close", R"({"close": "clean"})", 200, 200},
            Ending{"length, complete, reset", R"({"close": "reset"})", 200, 200},
            Ending{"length, cut, clean close", R"({"truncate": 4, "close": "clean"})", 503, 503},
            Ending{"length, cut, reset", R"({"truncate": 4, "close": "reset"})", 503, 503},
            Ending{"chunked, complete, kept", R"({"chunked": true, "chunk_size": 3})", 200, 200},
            Ending{"chunked, complete, reset", R"({"chunked": true, "close": "reset"})", 200, 200},
            Ending{"chunked, cut, clean close", R"({"chunked": true, "truncate": 4, "close": "clean"})", 503, 503},
            Ending{"chunked, cut, reset", R"({"chunked": true, "truncate": 4, "close": "reset"})", 503, 503},
            // HTTP/1.1 ends such a body with the connection: only close_notify
            // tells a whole body from a cut one. HTTP/2 ends it with END_STREAM.
            Ending{"no length, complete, clean close", R"({"content_length": null, "close": "clean"})", 200, 200},
            Ending{"no length, complete, reset", R"({"content_length": null, "close": "reset"})", 503, 200},
            Ending{"no length, cut, reset", R"({"content_length": null, "truncate": 4, "close": "reset"})", 503, 503},
            Ending{"no length, cut, clean close", R"({"content_length": null, "truncate": 4, "close": "clean"})",
                   200, 503})));

// ---- answers in a content coding nobody asked for ---------------------------

// How the remote puts a body on the wire. "Unfinished": every byte given so
// far flushed out, so that all of it decodes, but the stream never ended.
enum class Wire {
  Gzip,
  Zlib,
  RawDeflate,
  Brotli,
  GzipThenBrotli,
  NotGzip,
  // The unfinished forms end with a flush, so the decoder can give out every byte it was given,
  // yet the stream's end never arrives.
  GzipUnfinished,
  RawDeflateUnfinished,
  BrotliUnfinished,
  TwoGzipMembers,
  GzipThenGarbage,
  BrotliThenGarbage,
};

using tovaren::testing::brotli;
using tovaren::testing::deflated;

// Turns the plain text into wire bytes. The number passed to deflated selects gzip (31), zlib (15)
// or raw deflate (-15), as the case names show. A final false leaves the stream unfinished.
// GzipThenBrotli applies gzip first, matching the "gzip, br" list, which names codings in the
// order they were applied.
std::string on_wire(Wire wire, const std::string& plain) {
  switch (wire) {
    case Wire::Gzip: return deflated(plain, 31);
    case Wire::Zlib: return deflated(plain, 15);
    case Wire::RawDeflate: return deflated(plain, -15);
    case Wire::Brotli: return brotli(plain);
    case Wire::GzipThenBrotli: return brotli(deflated(plain, 31));
    // A whole gzip header, then a deflate block of the reserved type 3.
    case Wire::NotGzip: {
      // sizeof minus 1 drops only the terminating NUL and keeps the NULs inside the bytes, which a
      // std::string built from the pointer alone would stop at.
      static constexpr char kBytes[] = "\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff not deflate";
      return std::string(kBytes, sizeof kBytes - 1);
    }
    case Wire::GzipUnfinished: return deflated(plain, 31, false);
    case Wire::RawDeflateUnfinished: return deflated(plain, -15, false);
    case Wire::BrotliUnfinished: return brotli(plain, false);
    case Wire::TwoGzipMembers: {
      // For example, a 25-byte text splits at 12, giving members of 12 and 13 plain bytes. Only
      // decoding both gives the whole text back.
      const std::size_t half = plain.size() / 2;
      return deflated(plain.substr(0, half), 31) + deflated(plain.substr(half), 31);
    }
    case Wire::GzipThenGarbage: return deflated(plain, 31) + "garbage";
    case Wire::BrotliThenGarbage: return brotli(plain) + "garbage";
  }
  // Reached only for a value outside the enumerators.
  return plain;
}

// The first `cut` bytes of `coded` when it is positive; without its last
// -cut bytes when it is negative.
std::string cut_short(std::string coded, int cut) {
  // For example, 20 coded bytes with cut 3 leave the first 3, with cut -8 leave the first 12, and
  // with cut 0 stay unchanged. -cut must not exceed the size.
  if (cut > 0) coded.resize(static_cast<std::size_t>(cut));
  if (cut < 0) coded.resize(coded.size() - static_cast<std::size_t>(-cut));
  return coded;
}

std::string base64(const std::string& bytes) {
  // libsodium's original alphabet with padding. The computed length includes room for a NUL, which
  // is trimmed after encoding.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct Coded {
  // Shown by PrintTo in test output.
  const char* name;
  const char* coding;  // the remote's Content-Encoding
  Wire wire;
  std::size_t a_bytes;  // 0: the body is a JSON text; else this many "a"
  int status;           // 200: the page gets the decoded body
  int cut = 0;          // cut_short's: what the remote leaves off its coded bytes
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const Coded& c, std::ostream* out) { *out << c.name; }

class ProxyContentCoding : public ProxyTable<Coded> {};

TEST_P(ProxyContentCoding, IsUndoneOrTheAnswerIsBroken) {
  const Coded& c = param();
  // Either a_bytes copies of 'a', or a short JSON text with non-ASCII characters.
  const std::string plain = c.a_bytes ? std::string(c.a_bytes, 'a') : std::string(R"({"user":{"name":"张三"}})");
  const auto headers = nlohmann::json::array(
      {nlohmann::json::array({"Content-Type", "application/json"}), nlohmann::json::array({"Content-Encoding", c.coding})});
  // The coded bytes are shortened by cut_short, then carried as base64 in the JSON rule.
  const nlohmann::json answer = {{"headers", headers}, {"body_b64", base64(cut_short(on_wire(c.wire, plain), c.cut))}};
  ASSERT_TRUE(service_->script_rules(nlohmann::json::array({{{"path", "/api/coded"}, {"answers", {answer}}}})));
  // 64 MiB through a decoder may take a sanitizer build longer than the usual limit.
  app_->manage(make_proxy(*service_, data_dir_, std::chrono::seconds(120)));
  auto got = call("GET", "tovaren://app/api/coded");
  if (c.status == 200) {
    EXPECT_EQ(got.status, 200) << c.name << ": " << got.body.substr(0, 100);
    EXPECT_EQ(got.headers, as_received({{"Content-Type", "application/json"}})) << c.name;
    // The sizes are compared first so a mismatch reports lengths. EXPECT_TRUE then avoids printing
    // a body that may be kMaxBodyBytes long.
    EXPECT_EQ(got.body.size(), plain.size()) << c.name;
    EXPECT_TRUE(got.body == plain) << c.name;
  } else {
    expect_text(got, c.status, kBadAnswer);
  }
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 1u);
  // The proxy never asks for a coding. Every case here is a coding the remote chose on its own.
  EXPECT_FALSE(seen[0].header("Accept-Encoding")) << c.name << ": no coding is asked for";
}

// Known codings decode, including x-gzip and names in capitals. A decoded body of exactly
// kMaxBodyBytes passes, and one byte more is 502. An unknown coding anywhere in the list, bad
// data, the wrong coding, a cut or unfinished stream, and bytes after a stream's end are all 502.
// Several gzip members pass.
INSTANTIATE_TEST_SUITE_P(
    Codings, ProxyContentCoding,
    ::testing::Combine(
        kProtocols,
        ::testing::Values(Coded{"gzip", "gzip", Wire::Gzip, 0, 200}, Coded{"x-gzip", "x-gzip", Wire::Gzip, 0, 200},
                          Coded{"GZIP in capitals", "GZIP", Wire::Gzip, 0, 200},
                          Coded{"deflate, zlib format", "deflate", Wire::Zlib, 0, 200},
                          Coded{"deflate, raw", "deflate", Wire::RawDeflate, 0, 200},
                          Coded{"br", "br", Wire::Brotli, 0, 200},
                          Coded{"gzip then br", "gzip, br", Wire::GzipThenBrotli, 0, 200},
                          Coded{"gzip, decodes to the limit", "gzip", Wire::Gzip, net::kMaxBodyBytes, 200},
                          Coded{"gzip, decodes past the limit", "gzip", Wire::Gzip, net::kMaxBodyBytes + 1, 502},
                          Coded{"unknown coding", "x-unknown", Wire::Gzip, 0, 502},
                          Coded{"unknown coding in a list", "gzip, x-unknown", Wire::Gzip, 0, 502},
                          Coded{"gzip that does not decode", "gzip", Wire::NotGzip, 0, 502},
                          Coded{"br that is gzip", "br", Wire::Gzip, 0, 502},
                          // Bytes that end before their coded stream does,
                          // in an answer whose own framing is whole.
                          Coded{"gzip cut in its header", "gzip", Wire::Gzip, 0, 502, 3},
                          Coded{"gzip cut in its data", "gzip", Wire::Gzip, 0, 502, -12},
                          Coded{"gzip cut before its trailer", "gzip", Wire::Gzip, 0, 502, -8},
                          Coded{"gzip without its last byte", "gzip", Wire::Gzip, 0, 502, -1},
                          Coded{"gzip flushed, never finished", "gzip", Wire::GzipUnfinished, 0, 502},
                          Coded{"zlib without its end", "deflate", Wire::Zlib, 0, 502, -4},
                          Coded{"raw deflate flushed, never finished", "deflate", Wire::RawDeflateUnfinished, 0, 502},
                          Coded{"br cut", "br", Wire::Brotli, 0, 502, -1},
                          Coded{"br without its last meta-block", "br", Wire::BrotliUnfinished, 0, 502},
                          Coded{"gzip then br, cut", "gzip, br", Wire::GzipThenBrotli, 0, 502, -1},
                          // A gzip body may be several members (RFC 1952);
                          // anything else after a stream's end is refused.
                          Coded{"two gzip members", "gzip", Wire::TwoGzipMembers, 0, 200},
                          Coded{"gzip with bytes after its end", "gzip", Wire::GzipThenGarbage, 0, 502},
                          Coded{"br with bytes after its end", "br", Wire::BrotliThenGarbage, 0, 502})));

// ---- answers too large -------------------------------------------------------

struct Oversize {
  const char* name;
  const char* answer;
  std::size_t size;
  int status;
};

class ProxyBodyLimit : public ProxyTable<Oversize> {};

TEST_P(ProxyBodyLimit, BodyOverTheLimitIsABrokenAnswer) {
  const Oversize& c = param();
  nlohmann::json answer = nlohmann::json::parse(c.answer);
  // The service sends a body of this many bytes.
  answer["body_size"] = c.size;
  ASSERT_TRUE(service_->script_rules(nlohmann::json::array({{{"path", "/api/big"}, {"answers", {answer}}}})));
  // 64 MiB through TLS may take a sanitizer build longer than the usual limit.
  app_->manage(make_proxy(*service_, data_dir_, std::chrono::seconds(120)));
  auto got = call("GET", "tovaren://app/api/big");
  if (c.status == 502) {
    // An over-limit body becomes a proxy-made 502 with kBadAnswer, whatever the framing.
    expect_text(got, 502, kBadAnswer);
  } else {
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body.size(), c.size) << c.name;
  }
}

// Each framing one byte over kMaxBodyBytes is refused. A declared length of exactly the limit
// passes, and its whole body reaches the page.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ProxyBodyLimit,
    ::testing::Combine(kProtocols,
                       ::testing::Values(Oversize{"declared, at the limit", "{}", net::kMaxBodyBytes, 200},
                                         Oversize{"declared, one over", "{}", net::kMaxBodyBytes + 1, 502},
                                         Oversize{"chunked, one over", R"({"chunked": true, "chunk_size": 65536})",
                                                  net::kMaxBodyBytes + 1, 502},
                                         Oversize{"no length, one over", R"({"content_length": null})",
                                                  net::kMaxBodyBytes + 1, 502})));

// ---- kept-alive connections that the remote closes ---------------------------

class ProxyIdleClose : public ProxyTable<const char*> {};

TEST_P(ProxyIdleClose, ARequestAfterTheRemoteClosedAnIdleConnectionGetsThrough) {
  // The service closes a kept connection once it has been idle for idle_timeout, ending it either
  // cleanly or by reset according to the row. The 800 ms sleep is meant to outlast that.
  ASSERT_TRUE(service_->configure({{"idle_timeout", 0.3}, {"idle_close", param()}}));
  EXPECT_EQ(call("POST", "tovaren://app/api/one", {}, "1").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(call("POST", "tovaren://app/api/two", {}, "2").status, 200);
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 2u);
  // The second request must go out on a new connection and arrive whole, not be lost on the closed
  // one.
  EXPECT_NE(seen[0].connection, seen[1].connection);
  EXPECT_EQ(seen[1].body, "2");
}

INSTANTIATE_TEST_SUITE_P(Closes, ProxyIdleClose, ::testing::Combine(kProtocols, ::testing::Values("clean", "reset")));

// ---- certificates that do not verify -----------------------------------------

class ProxyCertificate : public ProxyTable<BadCertificate> {};

TEST_P(ProxyCertificate, ThatDoesNotVerifyIsUnreachable) {
  std::string why;
  ServiceOptions options;
  // A second service presents the row's bad certificate over the protocol under test.
  options.certificate = param().certificate;
  options.protocol = protocol();
  auto bad = TestService::start(options, &why);
  ASSERT_NE(bad, nullptr) << why;
  // The proxy keeps service_'s trust settings but is pointed at the bad service's origin. A failed
  // verification must come out as 503 with kUnreachable.
  auto proxy = make_proxy(*service_, data_dir_);  // trusts only the test CA
  proxy->remote = url::Url::parse(bad->origin() + "/").value();
  app_->manage(proxy);
  expect_text(call("GET", "tovaren://app/api/x"), 503, kUnreachable);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, ProxyCertificate,
    ::testing::Combine(kProtocols, kBadCertificates));

TEST_P(ProxyTest, AnswersComeOverTheProtocolUnderTest) {
  // HTTP/2 answers carry lower-case names and no reason phrase.
  ASSERT_TRUE(rules(R"([{"path": "/api/p", "answers": [{"headers": [["X-Case", "1"]], "body": "p"}]}])"));
  auto answer = call("GET", "tovaren://app/api/p");
  EXPECT_EQ(answer.status, 200);
  // The case of the first header's name shows which protocol carried the answer: lower case over
  // HTTP/2, as sent over HTTP/1.1.
  EXPECT_EQ(answer.headers.at(0).name, protocol() == Protocol::Http2 ? "x-case" : "X-Case");
}

}  // namespace
}  // namespace tovaren::testing
