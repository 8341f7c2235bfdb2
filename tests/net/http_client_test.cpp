// The HTTP client against the real HTTPS test service, TLS verified against
// the test CA.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <tuple>
#include <thread>

#include "common/ascii.h"
#include "service/service_cases.h"
#include "service/test_service.h"

namespace tovaren::net {
namespace {

using nlohmann::json;
using testing::BadCertificate;
using testing::kBadCertificates;
using testing::kProtocols;
using testing::Protocol;
using testing::ServerCertificate;
using testing::ServiceOptions;
using testing::SharedServices;
using testing::TestService;

// Every client made by make_client sends this as its User-Agent unless the settings give another,
// and SendsItsOwnHeadersAndNothingElseUnasked compares the received header to it byte for byte.
constexpr const char* kUserAgent = "TovarenDesktop/0.1.13 (macos)";

// A cookie provider that hands out a fixed header and remembers what the
// client gave it, and when.
class RecordingCookies : public CookieProvider {
 public:
  // Records the full href of each URL the client asks about, under the mutex because the client
  // may call in from other threads. It then returns the fixed header, which stays nullopt until a
  // test sets it, so by default no Cookie header should go out.
  std::optional<std::string> cookie_header_for(const url::Url& url) override {
    std::lock_guard lock(mutex);
    asked.push_back(url.href());
    return header;
  }
  // Keeps one entry per call, pairing the request URL with the Set-Cookie values in the order
  // given. A test can then check both how many calls came and what each one carried.
  void store_from(const url::Url& url, const std::vector<std::string>& values) override {
    std::lock_guard lock(mutex);
    stored.emplace_back(url.href(), values);
  }
  // Guards asked and stored; tests take the same lock before reading either, since the client
  // writes them from whatever thread runs the request.
  std::mutex mutex;
  std::optional<std::string> header;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::vector<std::string>>> stored;
};

// A bad URL becomes a non-fatal failure that names the text, and a default Url is returned. A
// helper that returns a value cannot use ASSERT, so the test goes on and fails later.
url::Url parse(const std::string& text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u.ok()) << text << ": " << u.error();
  return u.ok() ? u.value() : url::Url{};
}

// Every case runs against the service over HTTP/1.1 and over HTTP/2; one
// service of each kind serves a test suite.
class HttpClientFixture : public ::testing::Test {
 protected:
  // services_ is static, so the same services serve every test of a suite; they are stopped once,
  // after the suite's last test.
  static void TearDownTestSuite() {
    services_.stop();
  }
  // Each parameterised subclass reports the protocol of its current instance, and SetUp uses it to
  // fetch the matching shared service.
  virtual Protocol protocol() const = 0;
  // The order matters. The service must be fetched and reset before the recorder is made, and
  // make_client reads cookies_, so the recorder must exist before the client. Tests then expect
  // requests() to hold only their own requests.
  void SetUp() override {
    std::string why;
    service_ = services_.get(protocol(), &why);
    ASSERT_NE(service_, nullptr) << why;
    ASSERT_TRUE(service_->reset());
    cookies_ = std::make_shared<RecordingCookies>();
    client_ = make_client({});
  }

  // Fills in only what the caller left unset: an empty user agent, a null cookie provider or an
  // unset CA file take the fixture's values. A test can thus change one setting, such as
  // request_timeout, and keep the rest. If creation fails, it records a non-fatal failure and
  // returns nullptr.
  std::shared_ptr<HttpClient> make_client(ClientSettings settings) {
    if (settings.user_agent.empty()) settings.user_agent = kUserAgent;
    if (!settings.cookies) settings.cookies = cookies_;
    if (!settings.ca_file) settings.ca_file = service_->ca_file();
    auto client = HttpClient::create(std::move(settings));
    EXPECT_TRUE(client.ok()) << client.error();
    return client.ok() ? client.value() : nullptr;
  }

  // Builds a request against the service's own origin, so "/api/x?y=1" becomes origin plus that
  // path. Headers stay empty, so only the client's own headers go out.
  Request request(const std::string& method, const std::string& path, std::string body = {}) {
    Request r;
    r.method = method;
    r.url = parse(service_->origin() + path);
    r.body = std::move(body);
    return r;
  }

  // Parses the JSON text and hands it to the service as scripted answers. It returns whether the
  // service took them, which callers wrap in ASSERT_TRUE.
  bool rules(const char* text) { return service_->script_rules(json::parse(text)); }
  // Turns headers as scripted into the form the client reports for the current protocol, so one
  // expected list serves both HTTP/1.1 and HTTP/2.
  Headers as_received(Headers headers) const { return testing::as_received(protocol(), std::move(headers)); }

  static SharedServices services_;
  TestService* service_ = nullptr;
  std::shared_ptr<RecordingCookies> cookies_;
  std::shared_ptr<HttpClient> client_;
};
// The one definition of the static member shared by every subclass of the fixture.
SharedServices HttpClientFixture::services_;

class HttpClientTest : public HttpClientFixture, public ::testing::WithParamInterface<Protocol> {
 protected:
  Protocol protocol() const override { return GetParam(); }
};
// Each TEST_P of HttpClientTest runs once for every protocol in kProtocols.
INSTANTIATE_TEST_SUITE_P(Protocols, HttpClientTest, kProtocols);

// Crosses every protocol with every case of a table. GetParam yields a tuple of the protocol first
// and the case second.
template <class Case>
class HttpClientTable : public HttpClientFixture, public ::testing::WithParamInterface<std::tuple<Protocol, Case>> {
 protected:
  // this-> is needed because GetParam comes from a base that depends on Case.
  Protocol protocol() const override { return std::get<0>(this->GetParam()); }
  const Case& param() const { return std::get<1>(this->GetParam()); }
};

TEST_P(HttpClientTest, SendsItsOwnHeadersAndNothingElseUnasked) {
  auto answer = client_->send(request("GET", "/api/x?y=1"));
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);

  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.target, "/api/x?y=1");
  EXPECT_EQ(r.header("User-Agent"), kUserAgent);
  EXPECT_EQ(r.header_values("Accept"), std::vector<std::string>{"*/*"});
  EXPECT_FALSE(r.header("Accept-Encoding")) << "no content coding is asked for";
  EXPECT_FALSE(r.header("Expect"));
  EXPECT_FALSE(r.header("Cookie")) << "the provider had none";
  EXPECT_FALSE(r.header("Content-Type"));
  EXPECT_FALSE(r.header("Content-Length"));
}

// The caller's Accept replaces the default rather than sitting beside it, so header_values holds
// one value. A header with an empty value still goes out, as an empty header.
TEST_P(HttpClientTest, CallerHeadersAreAppendedAndReplaceTheDefaultAccept) {
  auto req = request("GET", "/api/x");
  req.headers = {{"Accept", "application/json"}, {"Accept-Language", "zh-CN"}, {"X-Empty", ""}};
  ASSERT_TRUE(client_->send(req).ok());
  auto r = service_->requests().at(0);
  EXPECT_EQ(r.header_values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(r.header("Accept-Language"), "zh-CN");
  EXPECT_EQ(r.header("X-Empty"), "");
}

// The provider is asked once, with the full URL including the query, and its header goes out
// unchanged. Both Set-Cookie values reach store_from in a single call with that same URL, all
// before send returns.
TEST_P(HttpClientTest, CookieProviderIsAskedBeforeAndToldEverySetCookieBeforeSendReturns) {
  cookies_->header = "a=1; b=2";
  ASSERT_TRUE(rules(R"([{"path": "/api/c", "answers": [{"set_cookie": ["s=1; Path=/; Max-Age=60", "t=2; Secure"],
                                                         "headers": [["X-Between", "1"]]}]}])"));
  auto answer = client_->send(request("GET", "/api/c?q"));
  ASSERT_TRUE(answer.ok()) << answer.error().text;

  EXPECT_EQ(service_->requests().at(0).header_values("Cookie"), std::vector<std::string>{"a=1; b=2"});
  // Held while reading asked and stored, the same lock the recorder writes under.
  std::lock_guard lock(cookies_->mutex);
  EXPECT_EQ(cookies_->asked, std::vector<std::string>{service_->origin() + "/api/c?q"});
  ASSERT_EQ(cookies_->stored.size(), 1u);
  EXPECT_EQ(cookies_->stored[0].first, service_->origin() + "/api/c?q");
  EXPECT_EQ(cookies_->stored[0].second, (std::vector<std::string>{"s=1; Path=/; Max-Age=60", "t=2; Secure"}));
  // The answer still carries them for callers that want to see them.
  int set_cookies = 0;
  // Each comparison yields a bool that adds 1 for every Set-Cookie header, whatever the case of
  // its name; HTTP/2 delivers header names in lower case.
  for (const auto& h : answer->headers) set_cookies += equals_ignoring_ascii_case(h.name, "set-cookie");
  EXPECT_EQ(set_cookies, 2);
}

// A plain answer brings no store_from call at all, not a call with an empty list.
TEST_P(HttpClientTest, AnswerWithoutSetCookieStoresNothing) {
  ASSERT_TRUE(client_->send(request("GET", "/api/plain")).ok());
  std::lock_guard lock(cookies_->mutex);
  EXPECT_TRUE(cookies_->stored.empty());
}

// One row of the method table. content_length nullopt means the service must see no Content-Length
// header at all.
struct MethodCase {
  std::string method;
  std::string body;
  std::optional<std::string> content_length;  // as the service must see it
};

class HttpClientMethods : public HttpClientTable<MethodCase> {};

// Method, body and framing must arrive exactly as given, for known methods and for unknown ones
// alike, and a body is never given a form Content-Type.
TEST_P(HttpClientMethods, GoesOutWithTheSameMethodAndTheWholeBody) {
  const auto& c = param();
  auto answer = client_->send(request(c.method, "/api/m", c.body));
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, c.method);
  EXPECT_EQ(seen[0].body, c.body);
  EXPECT_EQ(seen[0].header("Content-Length"), c.content_length);
  EXPECT_FALSE(seen[0].header("Content-Type")) << "a body is not labelled as a form";
  EXPECT_FALSE(seen[0].header("Expect"));
  // A HEAD answer has a head but no body, so the client must not wait for or report one.
  if (c.method == "HEAD") {
    EXPECT_TRUE(answer->body.empty());
  }
}

const std::string kBig(200000, 'b');  // large enough that libcurl would ask for 100-continue
// The rows set the rule. An empty POST or PUT still declares "0", while GET, HEAD, DELETE, OPTIONS
// and BREW without a body declare nothing. The body "a\0b" is built with an explicit length of 3
// so its NUL byte is kept, and it must arrive whole.
INSTANTIATE_TEST_SUITE_P(
    All, HttpClientMethods,
    ::testing::Combine(kProtocols, ::testing::Values(MethodCase{"GET", "", std::nullopt}, MethodCase{"HEAD", "", std::nullopt},
                      MethodCase{"POST", "", "0"}, MethodCase{"POST", std::string("a\0b", 3), "3"},
                      MethodCase{"POST", kBig, std::to_string(kBig.size())}, MethodCase{"PUT", "{}", "2"},
                      MethodCase{"PUT", "", "0"}, MethodCase{"PATCH", "p", "1"}, MethodCase{"DELETE", "", std::nullopt},
                      MethodCase{"DELETE", "d", "1"}, MethodCase{"OPTIONS", "", std::nullopt},
                      MethodCase{"PROPFIND", "<x/>", "4"}, MethodCase{"BREW", "", std::nullopt})),
    [](const ::testing::TestParamInfo<std::tuple<Protocol, MethodCase>>& p) {
      // Names each instance as the method plus the parameter index. Methods repeat across rows,
      // and the index keeps the names unique.
      return std::get<1>(p.param).method + "_" + std::to_string(p.index);
    });

// Even with no body, the caller's Content-Type is kept and Content-Length "0" is sent alongside
// it.
TEST_P(HttpClientTest, EmptyPostKeepsTheCallersContentType) {
  auto req = request("POST", "/api/e");
  req.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(client_->send(req).ok());
  auto r = service_->requests().at(0);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Content-Length"), "0");
}

// The service fills in "{origin}", so the Location read back is origin + "/api/next". The 302
// itself is the answer, and only one request reaches the service: neither the redirect nor a
// resent POST body is made.
TEST_P(HttpClientTest, RedirectIsNotFollowed) {
  ASSERT_TRUE(rules(R"([{"path": "/api/r", "answers": [{"status": 302, "headers": [["Location", "{origin}/api/next"]]}]}])"));
  auto answer = client_->send(request("POST", "/api/r", "x"));
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(find_header(answer->headers, "Location"), service_->origin() + "/api/next");
  EXPECT_EQ(service_->requests().size(), 1u);
}

// With decode_content unset, the body is compared byte for byte and no decoding is done. Headers
// keep their order, duplicate names differing only in case, and empty values. The service adds
// Content-Length after the scripted headers.
TEST_P(HttpClientTest, AnswerComesAsSentHeadersInOrderBodyUndecoded) {
  // The explicit length of 15 is needed because the bytes include zeros, which would otherwise end
  // the string early.
  const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x00\x00\xff\xff", 15);
  ASSERT_TRUE(rules(R"([{"path": "/api/h", "answers": [{"status": 299, "reason": "Odd But Fine",
      "headers": [["Content-Encoding", "gzip"], ["X-Twice", "1"], ["x-twice", "2"], ["X-Empty", ""]],
      "body_b64": "H4sIAAAAAAAAAwEAAP//"}]}])"));
  auto answer = client_->send(request("GET", "/api/h"));
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 299);
  // HTTP/2 has no reason phrase.
  EXPECT_EQ(answer->reason, protocol() == Protocol::Http2 ? "" : "Odd But Fine");
  EXPECT_EQ(answer->body, gzip_bytes);
  EXPECT_FALSE(answer->body_error);
  Headers expected = {{"Content-Encoding", "gzip"}, {"X-Twice", "1"}, {"x-twice", "2"}, {"X-Empty", ""},
                      {"Content-Length", "15"}};
  EXPECT_EQ(answer->headers, as_received(expected));
}

// Decoding happens only when the request asks for it, and even then no Accept-Encoding is sent.
// The reported headers still describe the coded answer on the wire.
TEST_P(HttpClientTest, DecodedOnRequestWithHeadersAsReceivedAndNothingAsked) {
  ASSERT_TRUE(rules(R"([{"path": "/api/z", "answers": [{"headers": [["Content-Encoding", "gzip"]],
      "body_b64": "H4sIAAAAAAACA6tWSklNzk9JTVGyKikqTa0FAJk98p0QAAAA"}]}])"));
  auto req = request("GET", "/api/z");
  req.decode_content = true;
  req.max_body_bytes = 16;  // the decoded size, not the 36 bytes on the wire
  auto answer = client_->send(req);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_FALSE(answer->body_error);
  EXPECT_EQ(answer->body, R"({"decoded":true})");
  EXPECT_EQ(answer->headers, as_received({{"Content-Encoding", "gzip"}, {"Content-Length", "36"}}));
  EXPECT_FALSE(service_->requests().at(0).header("Accept-Encoding"));

  // One below the decoded length of 16, with the same wire bytes. The send still succeeds, but the
  // body carries a TooLarge error.
  req.max_body_bytes = 15;
  answer = client_->send(req);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  ASSERT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body_error->kind, HttpErrorKind::TooLarge);
}

// The answer's framing is whole, but its gzip stream is not: the body was cut
// before the gzip trailer (whose check and length would tell), or carries
// bytes after it. The client goes on answering afterwards.
TEST_P(HttpClientTest, CodedBodyThatEndsBeforeOrAfterItsStreamIsUndecodable) {
  ASSERT_TRUE(rules(R"([{"path": "/api/cut", "answers": [{"headers": [["Content-Encoding", "gzip"]],
      "body_b64": "H4sIAAAAAAACA6tWSklNzk9JTVGyKikqTa0FAA=="}]},
      {"path": "/api/trailed", "answers": [{"headers": [["Content-Encoding", "gzip"]],
      "body_b64": "H4sIAAAAAAACA6tWSklNzk9JTVGyKikqTa0FAJk98p0QAAAAZ2FyYmFnZQ=="}]},
      {"path": "/api/whole", "answers": [{"headers": [["Content-Encoding", "gzip"]],
      "body_b64": "H4sIAAAAAAACA6tWSklNzk9JTVGyKikqTa0FAJk98p0QAAAA"}]}])"));
  // All three paths go through one client, so decode failures on the first two must leave it able
  // to answer the third.
  for (const char* path : {"/api/cut", "/api/trailed", "/api/whole"}) {
    auto req = request("GET", path);
    req.decode_content = true;
    auto answer = client_->send(req);
    ASSERT_TRUE(answer.ok()) << path << ": " << answer.error().text;
    // /api/whole is the control: unless it decodes cleanly, failures on the other two prove
    // nothing about where the stream ends.
    if (std::string_view(path) == "/api/whole") {
      EXPECT_FALSE(answer->body_error) << answer->body_error->text;
      EXPECT_EQ(answer->body, R"({"decoded":true})");
    } else {
      ASSERT_TRUE(answer->body_error) << path << " came as " << answer->body;
      EXPECT_EQ(answer->body_error->kind, HttpErrorKind::Undecodable) << path << ": " << answer->body_error->text;
    }
  }
}

// The 103 interim head's Link header must not leak into the answer; status, headers and body all
// come from the final 201.
TEST_P(HttpClientTest, InterimHeadsAreDropped) {
  ASSERT_TRUE(rules(R"([{"path": "/api/i", "answers": [{
      "interim": [{"status": 103, "headers": [["Link", "</a.css>; rel=preload"]]}],
      "status": 201, "headers": [["X-Final", "yes"]], "body": "done"}]}])"));
  auto answer = client_->send(request("GET", "/api/i"));
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 201);
  EXPECT_FALSE(find_header(answer->headers, "Link"));
  EXPECT_EQ(find_header(answer->headers, "X-Final"), "yes");
  EXPECT_EQ(answer->body, "done");
}

// The service cuts the body after 4 bytes. send still succeeds with the status, the received
// prefix "0123" and a body_error, and the Set-Cookie from the head is still stored once.
TEST_P(HttpClientTest, BodyCutShortIsReportedWithTheHeadAndTheCookiesAreStoredAllTheSame) {
  ASSERT_TRUE(rules(R"([{"path": "/api/cut", "answers": [{"body": "0123456789", "truncate": 4,
                                                           "set_cookie": ["k=v; Max-Age=60"]}]}])"));
  auto answer = client_->send(request("GET", "/api/cut"));
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body, "0123");
  std::lock_guard lock(cookies_->mutex);
  ASSERT_EQ(cookies_->stored.size(), 1u);
}

// A limit of 10 against a 16-byte body gives TooLarge with an empty body, not the first 10 bytes,
// whether or not a length was declared. A 10-byte body fits, so the limit is inclusive.
TEST_P(HttpClientTest, BodyOverTheRequestsSizeLimitIsCutOffAsItArrives) {
  // With a declared length, and without one (the body ends with the connection).
  ASSERT_TRUE(rules(R"([{"path": "/big/declared", "answers": [{"body": "0123456789abcdef"}]},
                        {"path": "/big/undeclared", "answers": [{"body": "0123456789abcdef", "content_length": null}]},
                        {"path": "/big/fits", "answers": [{"body": "0123456789"}]}])"));
  for (const char* path : {"/big/declared", "/big/undeclared"}) {
    SCOPED_TRACE(path);
    auto req = request("GET", path);
    req.max_body_bytes = 10;
    auto answer = client_->send(req);
    ASSERT_TRUE(answer.ok()) << answer.error().text;
    ASSERT_TRUE(answer->body_error);
    EXPECT_EQ(answer->body_error->kind, HttpErrorKind::TooLarge);
    EXPECT_TRUE(answer->body.empty());
  }
  auto req = request("GET", "/big/fits");
  req.max_body_bytes = 10;
  auto answer = client_->send(req);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_FALSE(answer->body_error);
  EXPECT_EQ(answer->body, "0123456789");
}

// The 2-second bound shows that the call ends on the request's own 300 ms limit rather than
// waiting for the delayed head; with no head, the whole send fails.
TEST_P(HttpClientTest, RequestLimitBeforeTheHeadIsAFailure) {
  ASSERT_TRUE(rules(R"([{"path": "/api/slow", "answers": [{"delay_head": 3}]}])"));
  auto req = request("GET", "/api/slow");
  req.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto answer = client_->send(req);
  EXPECT_FALSE(answer.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// split_at 2 sends "ab" and then stalls past the 400 ms limit. Because the head has already
// arrived, send succeeds with the partial body and a body_error.
TEST_P(HttpClientTest, RequestLimitAfterTheHeadCutsTheBody) {
  ASSERT_TRUE(rules(R"([{"path": "/api/stall", "answers": [{"body": "abcdef", "delay_body": 3, "split_at": 2}]}])"));
  auto req = request("GET", "/api/stall");
  req.timeout = std::chrono::milliseconds(400);
  auto answer = client_->send(req);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body, "ab");
}

// The request sets no timeout of its own, so the 300 ms request_timeout from the client's settings
// must end the wait.
TEST_P(HttpClientTest, ClientWideRequestLimitApplies) {
  ASSERT_TRUE(rules(R"([{"path": "/api/slow", "answers": [{"delay_head": 3}]}])"));
  ClientSettings settings;
  settings.request_timeout = std::chrono::milliseconds(300);
  auto client = make_client(std::move(settings));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->send(request("GET", "/api/slow")).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A listening socket that nobody accepts on: the kernel completes the TCP
// handshake, the TLS handshake never comes, so only the connect limit ends it.
class SilentListener {
 public:
  // Binds the zeroed address, port 0, on loopback, so the kernel picks a free port, which
  // getsockname reads back. The backlog of 16 lets the kernel complete connections that are never
  // accepted.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Closing frees the port, which ClosedPortIsAConnectFailure relies on to get a port with no
  // listener.
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// TCP connects at once here, so the 300 ms connect_timeout must also cover the TLS handshake that
// never comes; the 3-second bound checks that it does.
TEST_P(HttpClientTest, ConnectLimitCoversAServerThatNeverAnswers) {
  SilentListener silent;
  ClientSettings settings;
  settings.connect_timeout = std::chrono::milliseconds(300);
  auto client = make_client(std::move(settings));
  Request req;
  req.url = parse("https://127.0.0.1:" + std::to_string(silent.port()) + "/api/x");
  auto start = std::chrono::steady_clock::now();
  auto answer = client->send(req);
  EXPECT_FALSE(answer.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The scripted refuse fault drops the connection after the request was sent, and send must report
// that as a failure, not an empty answer.
TEST_P(HttpClientTest, ConnectionRefusedMidwayIsAFailure) {
  ASSERT_TRUE(rules(R"([{"path": "/api/refuse", "answers": [{"fault": "refuse"}]}])"));
  EXPECT_FALSE(client_->send(request("GET", "/api/refuse")).ok());
}

class HttpClientCertificate : public HttpClientTable<BadCertificate> {};

// For each bad certificate, every origin must fail with kind Tls, and no answer may be given.
TEST_P(HttpClientCertificate, ThatDoesNotVerifyIsATlsFailure) {
  std::string why;
  ServiceOptions options;
  options.certificate = param().certificate;
  options.protocol = protocol();
  auto bad = TestService::start(options, &why);
  ASSERT_NE(bad, nullptr) << why;
  // Both the IP origin and the localhost origin are tried, because an address and a name are
  // checked against different entries of a certificate.
  for (const auto& origin : {bad->origin(), bad->localhost_origin()}) {
    Request req;
    req.url = parse(origin + "/api/x");
    auto answer = client_->send(req);
    ASSERT_FALSE(answer.ok()) << param().name << " " << origin;
    EXPECT_EQ(answer.error().kind, HttpErrorKind::Tls) << param().name << ": " << answer.error().text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpClientCertificate,
    ::testing::Combine(kProtocols, kBadCertificates));

// What went wrong, as the caller sees it: a failure before the answer's head,
// or an answer whose body failed.
struct FailureCase {
  // Printed with each failure so the failing row can be found.
  const char* name;
  const char* answer;  // the service's answer for /api/f, as JSON
  // The request's own limit. It is large for rows that must fail for reasons other than time.
  int timeout_ms;
  // Decides where the error must show up: in send's own error when no head arrives, otherwise in
  // body_error beside a successful head.
  bool head_arrives;
  // The kinds may differ by protocol, so each row gives one kind for HTTP/1.1 and one for HTTP/2.
  HttpErrorKind http1_kind;
  HttpErrorKind http2_kind;
};

class HttpClientFailure : public HttpClientTable<FailureCase> {};

TEST_P(HttpClientFailure, CarriesItsKind) {
  const FailureCase& c = param();
  // Wraps the row's answer into a one-rule array with path "/api/f", the same shape as the raw
  // JSON rules elsewhere.
  ASSERT_TRUE(service_->script_rules(json::array({{{"path", "/api/f"}, {"answers", {json::parse(c.answer)}}}})));
  auto req = request("GET", "/api/f");
  req.timeout = std::chrono::milliseconds(c.timeout_ms);
  auto answer = client_->send(req);
  // Picks the kind expected for the protocol this instance runs over.
  const HttpErrorKind expected = protocol() == Protocol::Http2 ? c.http2_kind : c.http1_kind;
  if (!c.head_arrives) {
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().kind, expected) << c.name << ": " << answer.error().text;
    return;
  }
  ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().text;
  ASSERT_TRUE(answer->body_error) << c.name;
  EXPECT_EQ(answer->body_error->kind, expected) << c.name << ": " << answer->body_error->text;
}

// The last two rows set no max_body_bytes, yet expect TooLarge, so the client's own size limit
// must stop a declared or a chunked body of that size. Their long 120000 ms limit keeps time from
// ending them first.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HttpClientFailure,
    ::testing::Combine(
        kProtocols,
        ::testing::Values(
            FailureCase{"connection dropped unanswered", R"({"fault": "refuse"})", 5000, false,
                        HttpErrorKind::Truncated, HttpErrorKind::Truncated},
            FailureCase{"head too late", R"({"delay_head": 3})", 300, false, HttpErrorKind::Timeout,
                        HttpErrorKind::Timeout},
            FailureCase{"body too late", R"({"body": "abcdef", "delay_body": 3, "split_at": 2})", 400, true,
                        HttpErrorKind::Timeout, HttpErrorKind::Timeout},
            FailureCase{"length, cut", R"({"body": "0123456789", "truncate": 4})", 5000, true,
                        HttpErrorKind::Truncated, HttpErrorKind::Truncated},
            FailureCase{"chunked, cut", R"({"body": "0123456789", "chunked": true, "truncate": 4})", 5000, true,
                        HttpErrorKind::Truncated, HttpErrorKind::Truncated},
            FailureCase{"no length, ended without close_notify",
                        R"({"body": "0123456789", "content_length": null, "close": "reset", "truncate": 10})", 5000,
                        true, HttpErrorKind::Truncated, HttpErrorKind::Truncated},
            FailureCase{"declared over the limit", R"({"body_size": 67108865})", 120000, true,
                        HttpErrorKind::TooLarge, HttpErrorKind::TooLarge},
            FailureCase{"chunked over the limit", R"({"body_size": 67108865, "chunked": true, "chunk_size": 65536})",
                        120000, true, HttpErrorKind::TooLarge, HttpErrorKind::TooLarge})));

// The port was free while the listener held it, and is closed again once the block ends, so
// connecting is refused and the kind is Connect.
TEST_P(HttpClientTest, ClosedPortIsAConnectFailure) {
  int port = 0;
  {
    SilentListener gone;  // a port that was free a moment ago
    port = gone.port();
  }
  Request req;
  req.url = parse("https://127.0.0.1:" + std::to_string(port) + "/api/x");
  auto answer = client_->send(req);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, HttpErrorKind::Connect) << answer.error().text;
}

// With no ca_file, verification fails before any request is sent, so the service records nothing.
TEST_P(HttpClientTest, TestCaIsTrustedOnlyWhenConfigured) {
  // The system's trust store does not hold the test CA.
  ClientSettings settings;
  settings.user_agent = kUserAgent;
  auto client = HttpClient::create(settings);
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client.value()->send(request("GET", "/api/x")).ok());
  EXPECT_TRUE(service_->requests().empty());
}

// With the same client and CA, only the name in the certificate decides the result.
TEST_P(HttpClientTest, HostNameIsVerified) {
  // The certificate names localhost and 127.0.0.1; "localhost" passes.
  Request ok_req;
  ok_req.url = parse(service_->localhost_origin() + "/api/x");
  EXPECT_TRUE(client_->send(ok_req).ok());
  // A certificate from the same trusted CA for another name does not.
  std::string why;
  ServiceOptions options;
  options.certificate = ServerCertificate::OtherHost;
  options.protocol = protocol();
  auto other = TestService::start(options, &why);
  ASSERT_NE(other, nullptr) << why;
  Request bad_req;
  bad_req.url = parse(other->localhost_origin() + "/api/x");
  auto answer = client_->send(bad_req);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, HttpErrorKind::Tls) << answer.error().text;
}

// The bad CA path is caught when the client is created, before any request can be made.
TEST_P(HttpClientTest, MissingCaFileFailsCreation) {
  ClientSettings settings;
  settings.user_agent = kUserAgent;
  settings.ca_file = "/nonexistent/ca.crt";
  auto client = HttpClient::create(settings);
  EXPECT_FALSE(client.ok());
}

// Each row breaks a rule: CR LF in the method or in a header value, a space in a header name, or
// an empty method. Each must fail, and none may reach the service.
TEST_P(HttpClientTest, RequestThatCouldInjectIsRefusedBeforeSending) {
  for (auto bad : {std::pair<std::string, Header>{"GET\r\nX", {"A", "b"}},
                   {"GET", {"X-Bad", "a\r\nInjected: 1"}},
                   {"GET", {"Bad Name", "v"}},
                   {"", {"A", "b"}}}) {
    auto req = request(bad.first, "/api/x");
    req.headers = {bad.second};
    EXPECT_FALSE(client_->send(req).ok()) << bad.first << " / " << bad.second.name;
  }
  EXPECT_TRUE(service_->requests().empty());
}

// Plain http to the service's port must fail, because the client speaks only HTTPS.
TEST_P(HttpClientTest, OnlyHttpsIsSpoken) {
  Request req;
  req.url = parse("http://127.0.0.1:" + std::to_string(service_->port()) + "/api/x");
  EXPECT_FALSE(client_->send(req).ok());
}

// The three requests, the second from another thread, must share one connection id as recorded by
// the service, so the connection pool spans calls and threads.
TEST_P(HttpClientTest, ConnectionsAreReusedAcrossRequestsAndThreads) {
  ASSERT_TRUE(client_->send(request("GET", "/api/1")).ok());
  std::thread other([&] { EXPECT_TRUE(client_->send(request("GET", "/api/2")).ok()); });
  other.join();
  ASSERT_TRUE(client_->send(request("POST", "/api/3", "x")).ok());
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_EQ(seen[1].connection, seen[2].connection);
}

// 8 threads each send 10 requests, 80 in all, and none may fail.
TEST_P(HttpClientTest, ConcurrentRequestsShareAFewConnections) {
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (!client_->send(request("GET", "/api/c" + std::to_string(t))).ok()) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<long> connections;
  for (const auto& r : service_->requests()) connections.insert(r.connection);
  // At most kThreads + 2, that is 10, distinct connections serve the 80 requests, so connections
  // are shared rather than opened per request.
  EXPECT_LE(connections.size(), static_cast<std::size_t>(kThreads + 2));
}

}  // namespace
}  // namespace tovaren::net
