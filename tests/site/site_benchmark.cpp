// Lookup cost against table size, and the cost of a whole site answer
// against a bare brotli decode of the same body. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "proxy/scheme_handler.h"
#include "site/asset_table.h"
#include "support/fake_app.h"
#include "tovaren_site_bench_10.h"
#include "tovaren_site_bench_10000.h"
#include "tovaren_web_table.h"

using tovaren::site::AssetTable;

namespace {

const AssetTable& site_table() {
  return web_site_table();
}

// The keys of a table, back to back in one buffer like a table's own, so
// that the loop around the lookup costs the same for both sizes.
struct KeyList {
  std::string text;
  std::vector<std::string_view> keys;
};

KeyList keys_of(const AssetTable& table, std::string_view suffix = {}) {
  KeyList list;
  std::vector<std::size_t> lengths;
  for (const auto& item : table.iter_embedded_assets()) {
    list.text.append(item.key).append(suffix);
    lengths.push_back(item.key.size() + suffix.size());
  }
  std::size_t at = 0;
  for (std::size_t n : lengths) {
    list.keys.emplace_back(list.text.data() + at, n);
    at += n;
  }
  return list;
}

// Every key in turn, so that a large table pays for its size in cache misses.
void find_hit(benchmark::State& state, const AssetTable* table) {
  const auto list = keys_of(*table);
  const auto& keys = list.keys;
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = table->find(keys[i]);
    benchmark::DoNotOptimize(found);
    if (++i == keys.size()) i = 0;
  }
}

void find_miss(benchmark::State& state, const AssetTable* table) {
  const auto list = keys_of(*table, ".missing");
  const auto& keys = list.keys;
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = table->find(keys[i]);
    benchmark::DoNotOptimize(found);
    if (++i == keys.size()) i = 0;
  }
}

void get_asset(benchmark::State& state, const AssetTable* table) {
  const auto list = keys_of(*table);
  const auto& keys = list.keys;
  std::size_t i = 0;
  for (auto _ : state) {
    auto body = table->get_embedded_asset(keys[i]);
    benchmark::DoNotOptimize(body);
    if (++i == keys.size()) i = 0;
  }
}

BENCHMARK_CAPTURE(find_hit, 10, &bench_site_10());
BENCHMARK_CAPTURE(find_hit, 10000, &bench_site_10000());
BENCHMARK_CAPTURE(find_miss, 10, &bench_site_10());
BENCHMARK_CAPTURE(find_miss, 10000, &bench_site_10000());
BENCHMARK_CAPTURE(get_asset, 10, &bench_site_10());
BENCHMARK_CAPTURE(get_asset, 10000, &bench_site_10000());

std::string largest_key() {
  std::string key;
  std::size_t largest = 0;
  for (const auto& item : site_table().iter_embedded_assets()) {
    const auto body = site_table().get_embedded_asset(item.key);
    if (body && body->size() > largest) {
      largest = body->size();
      key = std::string(item.key);
    }
  }
  return key;
}

// The whole road of a request for a site file: dispatch, lookup, decode,
// type, page rewrite and headers.
void site_answer(benchmark::State& state, std::string path) {
  auto app = std::make_shared<tovaren::testing::FakeApp>();
  auto context = std::make_shared<tovaren::config::AppContext>();
  context->assets = &site_table();
  app->manage(context);
  const std::string uri = "tovaren://app" + path;
  std::size_t bytes = 0;
  for (auto _ : state) {
    tovaren::serve_site_request(app, tovaren::platform::SchemeRequest{"GET", uri, {}, {}},
                                tovaren::platform::Responder([&](tovaren::platform::Answer a) {
                                  bytes = a.body.size();
                                  benchmark::DoNotOptimize(a);
                                }));
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The floor: one call into the decoder with an output buffer of the right size.
void bare_decode(benchmark::State& state, std::string key) {
  const auto item = site_table().find(key);
  const std::size_t size = site_table().get_embedded_asset(key)->size();
  for (auto _ : state) {
    auto out = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::size_t out_size = size;
    const auto result = BrotliDecoderDecompress(item->body.size(), reinterpret_cast<const std::uint8_t*>(item->body.data()),
                                                &out_size, out.get());
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.get());
  }
}

// Keeps the median CPU time of every benchmark: on a shared machine it is
// steadier than wall time, and both sides of each ratio are single-threaded.
// The table's own lookup and decode, without the rest of the answer.
void table_decode(benchmark::State& state, std::string key) {
  for (auto _ : state) {
    auto body = site_table().get_embedded_asset(key);
    benchmark::DoNotOptimize(body);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration) {
        singles[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool has(const std::string& name) const { return medians.count(name) || singles.count(name); }
  double time(const std::string& name) const {
    return medians.count(name) ? medians.at(name) : singles.at(name);
  }
  std::map<std::string, double> medians, singles;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string largest = largest_key();
  benchmark::RegisterBenchmark("site_answer/home", site_answer, std::string("/"));
  benchmark::RegisterBenchmark("bare_decode/home", bare_decode, std::string("/index.html"));
  benchmark::RegisterBenchmark("site_answer/largest", site_answer, largest);
  benchmark::RegisterBenchmark("bare_decode/largest", bare_decode, largest);
  benchmark::RegisterBenchmark("table_decode/home", table_decode, std::string("/index.html"));
  benchmark::RegisterBenchmark("table_decode/largest", table_decode, largest);

  // Nine repetitions, interleaved so that both sides of a ratio see the same
  // load of a shared machine, medians only; unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9", aggregates = "--benchmark_report_aggregates_only=true",
              interleave = "--benchmark_enable_random_interleaving=true";
  bool asked = false;
  for (int i = 1; i < argc; ++i) asked = asked || std::string_view(argv[i]).starts_with("--benchmark_repetitions");
  if (!asked) {
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
    args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto ratio = [&](const char* what, const std::string& a, const std::string& b, double goal) {
    if (!reporter.has(a) || !reporter.has(b)) return;
    const double r = reporter.time(a) / reporter.time(b);
    std::printf("%-46s %6.3fx  (goal <= %.1fx)%s\n", what, r, goal, r <= goal ? "" : "  OVER");
  };
  std::printf("\nlargest file: %s\n", largest.c_str());
  ratio("find, 10,000 vs 10 entries (hits)", "find_hit/10000", "find_hit/10", 1.2);
  ratio("find, 10,000 vs 10 entries (misses)", "find_miss/10000", "find_miss/10", 1.2);
  ratio("get_embedded_asset, 10,000 vs 10 entries", "get_asset/10000", "get_asset/10", 1.2);
  ratio("site answer vs bare decode, home page", "site_answer/home", "bare_decode/home", 1.3);
  ratio("site answer vs bare decode, largest file", "site_answer/largest", "bare_decode/largest", 1.3);
  ratio("table decode vs bare decode, home page", "table_decode/home", "bare_decode/home", 1.3);
  ratio("table decode vs bare decode, largest file", "table_decode/largest", "bare_decode/largest", 1.3);
  benchmark::Shutdown();
  return 0;
}
