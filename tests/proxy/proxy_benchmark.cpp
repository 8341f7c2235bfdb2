// A proxied request against a direct libcurl request to the same HTTPS peer,
// one at a time and 64 at once. The Python test service cannot answer fast
// enough to show the proxy's own cost, so the peer here is a small C++
// keep-alive HTTPS server on loopback with a certificate from the test CA.
//
// Goals printed at the end: the proxy adds at most 150 µs to the median
// request; with 64 requests in flight the shell's client alone reaches at
// least 0.9 of direct keep-alive libcurl, and the proxy at least 0.9 of the
// client alone.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jar/cookie_jar.h"
#include "net/http_client.h"
#include "proxy/api_proxy.h"
#include "state/proxy_state.h"
#include "service/test_service.h"
#include "support/fake_app.h"

namespace {

using namespace tovaren;

struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};

// Answers every request on a connection with the same small JSON body until
// the client goes away.
class LoopbackPeer {
 public:
  LoopbackPeer(const std::string& cert, const std::string& key) {
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate_chain_file(ctx_.get(), cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_.get(), key.c_str(), SSL_FILETYPE_PEM);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 256);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { accept_loop(); }).detach();
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([this, fd] { serve(fd); }).detach();
    }
  }

  void serve(int fd) {
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) == 1) {
      static constexpr char kAnswer[] =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
          "Content-Length: 27\r\n\r\n{\"ok\":true,\"records\":[1,2]}";
      std::string buffer;
      char chunk[16384];
      for (;;) {
        auto end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
          int n = SSL_read(ssl.get(), chunk, sizeof chunk);
          if (n <= 0) break;
          buffer.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
        std::size_t length = 0;
        auto cl = buffer.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) length = std::stoul(buffer.substr(cl + 16));
        while (buffer.size() < end + 4 + length) {
          int n = SSL_read(ssl.get(), chunk, sizeof chunk);
          if (n <= 0) break;
          buffer.append(chunk, static_cast<std::size_t>(n));
        }
        buffer.erase(0, end + 4 + length);
        if (SSL_write(ssl.get(), kAnswer, sizeof kAnswer - 1) <= 0) break;
      }
    }
    ssl.reset();
    close(fd);
  }

  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx_;
  int listener_ = -1;
  int port_ = 0;
};

struct World {
  std::unique_ptr<testing::TestService> service;  // makes the test CA, and a peer to compare with
  std::unique_ptr<LoopbackPeer> peer;
  std::shared_ptr<testing::FakeApp> app;
  std::string ca;
  std::string origin;
};

World& world() {
  static World w = [] {
    World made;
    std::string why;
    made.service = testing::TestService::start({}, &why);
    if (!made.service) {
      std::fprintf(stderr, "test service: %s\n", why.c_str());
      std::exit(1);
    }
    made.ca = made.service->ca_file().string();
    made.peer = std::make_unique<LoopbackPeer>((made.service->dir() / "server.crt").string(),
                                               (made.service->dir() / "server.key").string());
    made.origin = "https://127.0.0.1:" + std::to_string(made.peer->port());
    made.app = std::make_shared<testing::FakeApp>();
    auto proxy = std::make_shared<Proxy>();
    proxy->remote = url::Url::parse(made.origin + "/").value();
    proxy->cookie_path = "/nonexistent/cookies.json";
    proxy->jar = std::make_shared<jar::CookieJar>();
    net::ClientSettings settings;
    settings.user_agent = "TovarenDesktop/0.1.13 (macos)";
    settings.cookies = proxy->jar;
    settings.ca_file = made.service->ca_file();
    proxy->client = net::HttpClient::create(settings).value();
    made.app->manage(proxy);
    return made;
  }();
  return w;
}

size_t discard(char*, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(size * count, '\0');
  return size * count;
}

// The peer to beat: one easy handle per thread, kept across iterations so
// that its connection stays open, with the same TLS checks.
void BM_DirectCurl(benchmark::State& state) {
  auto& w = world();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  const std::string url = w.origin + "/api/records/sync";
  std::string sink;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_CAINFO, w.ca.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "direct");
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  for (auto _ : state) {
    sink.clear();
    if (curl_easy_perform(easy.get()) != CURLE_OK) state.SkipWithError("direct request failed");
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations());
}

// One page request through the proxy per iteration, answered in place.
void proxy_requests(benchmark::State& state, const platform::AppHandle& app) {
  for (auto _ : state) {
    platform::Answer got;
    platform::Responder responder([&got](platform::Answer a) { got = std::move(a); });
    proxy_api_request(app, platform::SchemeRequest{"GET", "tovaren://app/api/records/sync", {{"Accept", "*/*"}}, ""},
                      std::move(responder));
    if (got.status != 200) state.SkipWithError("proxied request failed");
    benchmark::DoNotOptimize(got);
  }
}

void BM_Proxied(benchmark::State& state) {
  proxy_requests(state, world().app);
  state.SetItemsProcessed(state.iterations());
}

// The shell's client alone, without the proxy around it and without a jar.
void BM_ClientOnly(benchmark::State& state) {
  auto& w = world();
  static std::shared_ptr<net::HttpClient> client = [&] {
    net::ClientSettings settings;
    settings.user_agent = "client";
    settings.ca_file = w.service->ca_file();
    return net::HttpClient::create(settings).value();
  }();
  net::Request request;
  request.url = url::Url::parse(w.origin + "/api/records/sync").value();
  for (auto _ : state) {
    auto answer = client->send(request);
    if (!answer.ok() || answer->status != 200) state.SkipWithError("client request failed");
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}

// The proxy's own work per request, around a client that answers at once
// with what the peer sends: what each request costs beyond the client's.
class AnsweringClient final : public net::HttpClient {
 public:
  net::SendResult send(const net::Request&) override {
    net::Response response;
    response.status = 200;
    response.reason = "OK";
    response.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"Content-Length", "27"}};
    response.body = R"({"ok":true,"records":[1,2]})";
    return response;
  }
};

void BM_ProxyOwnWork(benchmark::State& state) {
  static platform::AppHandle app = [] {
    auto made = std::make_shared<testing::FakeApp>();
    auto proxy = std::make_shared<Proxy>();
    proxy->remote = url::Url::parse("https://api.example.test/").value();
    proxy->jar = std::make_shared<jar::CookieJar>();
    proxy->client = std::make_shared<AnsweringClient>();
    made->manage(proxy);
    return made;
  }();
  proxy_requests(state, app);
}

BENCHMARK(BM_ProxyOwnWork)->ThreadRange(1, 64)->UseRealTime();
BENCHMARK(BM_DirectCurl)->UseRealTime()->Repetitions(7)->MinTime(0.5);
BENCHMARK(BM_Proxied)->UseRealTime()->Repetitions(7)->MinTime(0.5);
BENCHMARK(BM_DirectCurl)->Threads(64)->UseRealTime()->Repetitions(5)->MinTime(1.0);
BENCHMARK(BM_Proxied)->Threads(64)->UseRealTime()->Repetitions(5)->MinTime(1.0);
BENCHMARK(BM_ClientOnly)->Threads(64)->UseRealTime()->Repetitions(5)->MinTime(1.0);

// Keeps the medians so that the ratios can be printed after the tables.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      Median& m = medians[{run.run_name.function_name, run.threads}];
      m.time_us = run.GetAdjustedRealTime() * 1e-3;  // reported in ns
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) m.per_second = items->second.value;
    }
  }
  struct Median {
    double time_us = 0;
    double per_second = 0;
  };
  std::map<std::pair<std::string, std::int64_t>, Median> medians;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Repetitions of the three kinds take turns, so that a machine whose load
  // drifts during the run weighs on each of them alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  world();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto find = [&](const char* name, std::int64_t threads) { return reporter.medians[{name, threads}]; };
  const auto direct1 = find("BM_DirectCurl", 1), proxied1 = find("BM_Proxied", 1);
  const auto direct64 = find("BM_DirectCurl", 64), proxied64 = find("BM_Proxied", 64);
  const auto client64 = find("BM_ClientOnly", 64);
  if (direct1.time_us > 0 && proxied1.time_us > 0) {
    std::printf("single request, median: direct %.1f us, proxied %.1f us, added %.1f us (limit 150 us)\n",
                direct1.time_us, proxied1.time_us, proxied1.time_us - direct1.time_us);
  }
  if (direct64.per_second > 0 && client64.per_second > 0 && proxied64.per_second > 0) {
    std::printf("64 concurrent, median throughput: direct %.0f/s, client alone %.0f/s, proxied %.0f/s\n",
                direct64.per_second, client64.per_second, proxied64.per_second);
    std::printf("  client alone / direct %.2f (goal >= 0.90)\n", client64.per_second / direct64.per_second);
    std::printf("  proxied / client alone %.2f (goal >= 0.90)\n", proxied64.per_second / client64.per_second);
    std::printf("  proxied / direct %.2f\n", proxied64.per_second / direct64.per_second);
  }
  benchmark::Shutdown();
  return 0;
}
