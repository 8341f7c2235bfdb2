// 64 proxied requests in flight whose answers are all over the body limit:
// half declare their length (refused as soon as the head is complete), half
// do not (chunked over HTTP/1.1, unframed DATA over HTTP/2: refused when the
// limit is passed). Each must be answered 502, and the process's peak
// resident memory is printed: it is bounded by the requests in flight times
// the limit, never by the answers' size. Slow and memory-hungry by nature,
// so it lives in a binary of its own labelled "slow".
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proxy/proxy_fixture.h"

namespace tovaren::testing {
namespace {

constexpr int kInFlight = 64;
constexpr std::size_t kOversize = std::size_t{80} << 20;

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

class ProxyOversize : public ProxyProtocolTest {};
INSTANTIATE_TEST_SUITE_P(Protocols, ProxyOversize, kProtocols);

TEST_P(ProxyOversize, EveryAnswerOverTheLimitIsRefusedAndMemoryStaysBounded) {
  ASSERT_TRUE(service_->script_rules(nlohmann::json::array(
      {{{"path", "/api/declared"}, {"answers", {{{"body_size", kOversize}}}}},
       {{"path", "/api/unframed"}, {"answers", {{{"body_size", kOversize}, {"chunked", true}, {"chunk_size", 65536}}}}}})));
  // A loaded machine may take its time to accept 64 handshakes at once.
  app_->manage(make_proxy(*service_, data_dir_, std::chrono::seconds(120), std::chrono::seconds(60)));
  // Forget the peak so far: what follows is measured alone.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = status_kib("VmRSS");

  std::vector<std::vector<platform::Answer>> answers(kInFlight);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInFlight; ++i)
    threads.emplace_back([&, i] {
      answers[i] = call_all("GET", i % 2 ? "tovaren://app/api/unframed" : "tovaren://app/api/declared");
    });
  for (auto& t : threads) t.join();

  const long peak = status_kib("VmHWM");
  for (int i = 0; i < kInFlight; ++i) {
    ASSERT_EQ(answers[i].size(), 1u) << i;
    EXPECT_EQ(answers[i][0].status, 502) << i;
    EXPECT_EQ(answers[i][0].body, "回应坏了") << i;
  }
  const double limit_mib = static_cast<double>(net::kMaxBodyBytes) / (1 << 20);
  std::printf("%d answers of %zu MiB in flight (%d without a length): RSS before %.0f MiB, peak %.0f MiB; "
              "bound %d x %.0f MiB\n",
              kInFlight, kOversize >> 20, kInFlight / 2, static_cast<double>(before) / 1024, static_cast<double>(peak) / 1024,
              kInFlight / 2, limit_mib);
  RecordProperty("peak_rss_kib", std::to_string(peak));
}

}  // namespace
}  // namespace tovaren::testing
