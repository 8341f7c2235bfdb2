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
#include <thread>

#include "common/ascii.h"
#include "service/test_service.h"

namespace tovaren::net {
namespace {

using nlohmann::json;
using testing::ServiceOptions;
using testing::TestService;

constexpr const char* kUserAgent = "TovarenDesktop/0.1.13 (macos)";

// A cookie provider that hands out a fixed header and remembers what the
// client gave it, and when.
class RecordingCookies : public CookieProvider {
 public:
  std::optional<std::string> cookie_header_for(const url::Url& url) override {
    std::lock_guard lock(mutex);
    asked.push_back(url.href());
    return header;
  }
  void store_from(const url::Url& url, const std::vector<std::string>& values) override {
    std::lock_guard lock(mutex);
    stored.emplace_back(url.href(), values);
  }
  std::mutex mutex;
  std::optional<std::string> header;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::vector<std::string>>> stored;
};

url::Url parse(const std::string& text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u.ok()) << text << ": " << u.error();
  return u.ok() ? u.value() : url::Url{};
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    service_ = TestService::start({}, &why);
    ASSERT_NE(service_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    service_.reset();
  }
  void SetUp() override {
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(service_->reset());
    cookies_ = std::make_shared<RecordingCookies>();
    client_ = make_client({});
  }

  std::shared_ptr<HttpClient> make_client(ClientSettings settings) {
    if (settings.user_agent.empty()) settings.user_agent = kUserAgent;
    if (!settings.cookies) settings.cookies = cookies_;
    if (!settings.ca_file) settings.ca_file = service_->ca_file();
    auto client = HttpClient::create(std::move(settings));
    EXPECT_TRUE(client.ok()) << client.error();
    return client.ok() ? client.value() : nullptr;
  }

  Request request(const std::string& method, const std::string& path, std::string body = {}) {
    Request r;
    r.method = method;
    r.url = parse(service_->origin() + path);
    r.body = std::move(body);
    return r;
  }

  static bool rules(const char* text) { return service_->script_rules(json::parse(text)); }

  static std::unique_ptr<TestService> service_;
  std::shared_ptr<RecordingCookies> cookies_;
  std::shared_ptr<HttpClient> client_;
};
std::unique_ptr<TestService> HttpClientTest::service_;

TEST_F(HttpClientTest, SendsItsOwnHeadersAndNothingElseUnasked) {
  auto answer = client_->send(request("GET", "/api/x?y=1"));
  ASSERT_TRUE(answer.ok()) << answer.error();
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

TEST_F(HttpClientTest, CallerHeadersAreAppendedAndReplaceTheDefaultAccept) {
  auto req = request("GET", "/api/x");
  req.headers = {{"Accept", "application/json"}, {"Accept-Language", "zh-CN"}, {"X-Empty", ""}};
  ASSERT_TRUE(client_->send(req).ok());
  auto r = service_->requests().at(0);
  EXPECT_EQ(r.header_values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(r.header("Accept-Language"), "zh-CN");
  EXPECT_EQ(r.header("X-Empty"), "");
}

TEST_F(HttpClientTest, CookieProviderIsAskedBeforeAndToldEverySetCookieBeforeSendReturns) {
  cookies_->header = "a=1; b=2";
  ASSERT_TRUE(rules(R"([{"path": "/api/c", "answers": [{"set_cookie": ["s=1; Path=/; Max-Age=60", "t=2; Secure"],
                                                         "headers": [["X-Between", "1"]]}]}])"));
  auto answer = client_->send(request("GET", "/api/c?q"));
  ASSERT_TRUE(answer.ok()) << answer.error();

  EXPECT_EQ(service_->requests().at(0).header_values("Cookie"), std::vector<std::string>{"a=1; b=2"});
  std::lock_guard lock(cookies_->mutex);
  EXPECT_EQ(cookies_->asked, std::vector<std::string>{service_->origin() + "/api/c?q"});
  ASSERT_EQ(cookies_->stored.size(), 1u);
  EXPECT_EQ(cookies_->stored[0].first, service_->origin() + "/api/c?q");
  EXPECT_EQ(cookies_->stored[0].second, (std::vector<std::string>{"s=1; Path=/; Max-Age=60", "t=2; Secure"}));
  // The answer still carries them for callers that want to see them.
  int set_cookies = 0;
  for (const auto& h : answer->headers) set_cookies += equals_ignoring_ascii_case(h.name, "set-cookie");
  EXPECT_EQ(set_cookies, 2);
}

TEST_F(HttpClientTest, AnswerWithoutSetCookieStoresNothing) {
  ASSERT_TRUE(client_->send(request("GET", "/api/plain")).ok());
  std::lock_guard lock(cookies_->mutex);
  EXPECT_TRUE(cookies_->stored.empty());
}

struct MethodCase {
  std::string method;
  std::string body;
  std::optional<std::string> content_length;  // as the service must see it
};

class HttpClientMethods : public HttpClientTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(HttpClientMethods, GoesOutWithTheSameMethodAndTheWholeBody) {
  const auto& c = GetParam();
  auto answer = client_->send(request(c.method, "/api/m", c.body));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, c.method);
  EXPECT_EQ(seen[0].body, c.body);
  EXPECT_EQ(seen[0].header("Content-Length"), c.content_length);
  EXPECT_FALSE(seen[0].header("Content-Type")) << "a body is not labelled as a form";
  EXPECT_FALSE(seen[0].header("Expect"));
  if (c.method == "HEAD") {
    EXPECT_TRUE(answer->body.empty());
  }
}

const std::string kBig(200000, 'b');  // large enough that libcurl would ask for 100-continue
INSTANTIATE_TEST_SUITE_P(
    All, HttpClientMethods,
    ::testing::Values(MethodCase{"GET", "", std::nullopt}, MethodCase{"HEAD", "", std::nullopt},
                      MethodCase{"POST", "", "0"}, MethodCase{"POST", std::string("a\0b", 3), "3"},
                      MethodCase{"POST", kBig, std::to_string(kBig.size())}, MethodCase{"PUT", "{}", "2"},
                      MethodCase{"PUT", "", "0"}, MethodCase{"PATCH", "p", "1"}, MethodCase{"DELETE", "", std::nullopt},
                      MethodCase{"DELETE", "d", "1"}, MethodCase{"OPTIONS", "", std::nullopt},
                      MethodCase{"PROPFIND", "<x/>", "4"}, MethodCase{"BREW", "", std::nullopt}),
    [](const ::testing::TestParamInfo<MethodCase>& p) { return p.param.method + "_" + std::to_string(p.index); });

TEST_F(HttpClientTest, EmptyPostKeepsTheCallersContentType) {
  auto req = request("POST", "/api/e");
  req.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(client_->send(req).ok());
  auto r = service_->requests().at(0);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Content-Length"), "0");
}

TEST_F(HttpClientTest, RedirectIsNotFollowed) {
  ASSERT_TRUE(rules(R"([{"path": "/api/r", "answers": [{"status": 302, "headers": [["Location", "{origin}/api/next"]]}]}])"));
  auto answer = client_->send(request("POST", "/api/r", "x"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(find_header(answer->headers, "Location"), service_->origin() + "/api/next");
  EXPECT_EQ(service_->requests().size(), 1u);
}

TEST_F(HttpClientTest, AnswerComesAsSentHeadersInOrderBodyUndecoded) {
  const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x00\x00\xff\xff", 15);
  ASSERT_TRUE(rules(R"([{"path": "/api/h", "answers": [{"status": 299, "reason": "Odd But Fine",
      "headers": [["Content-Encoding", "gzip"], ["X-Twice", "1"], ["x-twice", "2"], ["X-Empty", ""]],
      "body_b64": "H4sIAAAAAAAAAwEAAP//"}]}])"));
  auto answer = client_->send(request("GET", "/api/h"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 299);
  EXPECT_EQ(answer->reason, "Odd But Fine");
  EXPECT_EQ(answer->body, gzip_bytes);
  EXPECT_FALSE(answer->body_error);
  Headers expected = {{"Content-Encoding", "gzip"}, {"X-Twice", "1"}, {"x-twice", "2"}, {"X-Empty", ""},
                      {"Content-Length", "15"}};
  EXPECT_EQ(answer->headers, expected);
}

TEST_F(HttpClientTest, InterimHeadsAreDropped) {
  ASSERT_TRUE(rules(R"([{"path": "/api/i", "answers": [{
      "interim": [{"status": 103, "headers": [["Link", "</a.css>; rel=preload"]]}],
      "status": 201, "headers": [["X-Final", "yes"]], "body": "done"}]}])"));
  auto answer = client_->send(request("GET", "/api/i"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 201);
  EXPECT_FALSE(find_header(answer->headers, "Link"));
  EXPECT_EQ(find_header(answer->headers, "X-Final"), "yes");
  EXPECT_EQ(answer->body, "done");
}

TEST_F(HttpClientTest, BodyCutShortIsReportedWithTheHeadAndTheCookiesAreStoredAllTheSame) {
  ASSERT_TRUE(rules(R"([{"path": "/api/cut", "answers": [{"body": "0123456789", "truncate": 4,
                                                           "set_cookie": ["k=v; Max-Age=60"]}]}])"));
  auto answer = client_->send(request("GET", "/api/cut"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body, "0123");
  std::lock_guard lock(cookies_->mutex);
  ASSERT_EQ(cookies_->stored.size(), 1u);
}

TEST_F(HttpClientTest, BodyOverTheSizeLimitIsCutOffAsItArrives) {
  // With a declared length, and without one (the body ends with the connection).
  ASSERT_TRUE(rules(R"([{"path": "/big/declared", "answers": [{"body": "0123456789abcdef"}]},
                        {"path": "/big/undeclared", "answers": [{"body": "0123456789abcdef", "content_length": null}]},
                        {"path": "/big/fits", "answers": [{"body": "0123456789"}]}])"));
  for (const char* path : {"/big/declared", "/big/undeclared"}) {
    SCOPED_TRACE(path);
    auto req = request("GET", path);
    req.max_body_bytes = 10;
    auto answer = client_->send(req);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer->body_over_limit);
    ASSERT_TRUE(answer->body_error);
    EXPECT_EQ(*answer->body_error, "the answer is larger than 10 bytes");
    EXPECT_TRUE(answer->body.empty());
  }
  auto req = request("GET", "/big/fits");
  req.max_body_bytes = 10;
  auto answer = client_->send(req);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_FALSE(answer->body_over_limit);
  EXPECT_FALSE(answer->body_error);
  EXPECT_EQ(answer->body, "0123456789");
}

TEST_F(HttpClientTest, RequestLimitBeforeTheHeadIsAFailure) {
  ASSERT_TRUE(rules(R"([{"path": "/api/slow", "answers": [{"delay_head": 3}]}])"));
  auto req = request("GET", "/api/slow");
  req.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto answer = client_->send(req);
  EXPECT_FALSE(answer.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(HttpClientTest, RequestLimitAfterTheHeadCutsTheBody) {
  ASSERT_TRUE(rules(R"([{"path": "/api/stall", "answers": [{"body": "abcdef", "delay_body": 3, "split_at": 2}]}])"));
  auto req = request("GET", "/api/stall");
  req.timeout = std::chrono::milliseconds(400);
  auto answer = client_->send(req);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body, "ab");
}

TEST_F(HttpClientTest, ClientWideRequestLimitApplies) {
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
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(HttpClientTest, ConnectLimitCoversAServerThatNeverAnswers) {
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

TEST_F(HttpClientTest, ClosedPortIsAFailure) {
  int port = 0;
  {
    SilentListener gone;  // a port that was free a moment ago
    port = gone.port();
  }
  Request req;
  req.url = parse("https://127.0.0.1:" + std::to_string(port) + "/api/x");
  auto answer = client_->send(req);
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(HttpClientTest, ConnectionRefusedMidwayIsAFailure) {
  ASSERT_TRUE(rules(R"([{"path": "/api/refuse", "answers": [{"fault": "refuse"}]}])"));
  EXPECT_FALSE(client_->send(request("GET", "/api/refuse")).ok());
}

TEST_F(HttpClientTest, CertificateOfAnotherCaDoesNotVerify) {
  std::string why;
  ServiceOptions options;
  options.untrusted_certificate = true;
  auto untrusted = TestService::start(options, &why);
  ASSERT_NE(untrusted, nullptr) << why;
  Request req;
  req.url = parse(untrusted->origin() + "/api/x");
  auto answer = client_->send(req);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("SSL"), std::string::npos) << answer.error();
}

TEST_F(HttpClientTest, TestCaIsTrustedOnlyWhenConfigured) {
  // The system's trust store does not hold the test CA.
  ClientSettings settings;
  settings.user_agent = kUserAgent;
  auto client = HttpClient::create(settings);
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client.value()->send(request("GET", "/api/x")).ok());
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(HttpClientTest, HostNameIsVerified) {
  // The certificate names localhost and 127.0.0.1; "localhost" passes.
  Request ok_req;
  ok_req.url = parse(service_->localhost_origin() + "/api/x");
  EXPECT_TRUE(client_->send(ok_req).ok());
}

TEST_F(HttpClientTest, MissingCaFileFailsCreation) {
  ClientSettings settings;
  settings.user_agent = kUserAgent;
  settings.ca_file = "/nonexistent/ca.crt";
  auto client = HttpClient::create(settings);
  EXPECT_FALSE(client.ok());
}

TEST_F(HttpClientTest, RequestThatCouldInjectIsRefusedBeforeSending) {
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

TEST_F(HttpClientTest, OnlyHttpsIsSpoken) {
  Request req;
  req.url = parse("http://127.0.0.1:" + std::to_string(service_->port()) + "/api/x");
  EXPECT_FALSE(client_->send(req).ok());
}

TEST_F(HttpClientTest, ConnectionsAreReusedAcrossRequestsAndThreads) {
  ASSERT_TRUE(client_->send(request("GET", "/api/1")).ok());
  std::thread other([&] { EXPECT_TRUE(client_->send(request("GET", "/api/2")).ok()); });
  other.join();
  ASSERT_TRUE(client_->send(request("POST", "/api/3", "x")).ok());
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_EQ(seen[1].connection, seen[2].connection);
}

TEST_F(HttpClientTest, ConcurrentRequestsShareAFewConnections) {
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
  EXPECT_LE(connections.size(), static_cast<std::size_t>(kThreads + 2));
}

}  // namespace
}  // namespace tovaren::net
