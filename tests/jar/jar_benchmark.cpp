// Save and load of a jar with 200 persistent cookies, beside the bare work
// they are made of: writing the same bytes with the same fsync and rename,
// and parsing the same text with nlohmann::json. Prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "jar/jar_file.h"
#include "jar_test_support.h"

namespace tovaren::jar {
namespace {

// Names c0 to c199 all differ, so no cookie replaces another.
constexpr int kCookies = 200;

struct Fixture {
  testing::TempDir dir;
  testing::ManualClock clock;
  std::filesystem::path file = dir.path() / "cookies-tovaren.app.json";
  std::shared_ptr<CookieJar> jar = std::make_shared<CookieJar>(clock.clock());
  std::string text;

  // Even i carry Domain=tovaren.app and odd ones stay host-only. Multiples of 3 get a fixed
  // Expires date and the rest get Max-Age=2592000 (30 days). The file is saved once and read back
  // into text, so the peer benchmarks handle exactly the bytes the jar wrote.
  Fixture() {
    const RequestTarget target{"www.tovaren.app", "/api/session", true};
    for (int i = 0; i < kCookies; ++i) {
      std::string v = "c" + std::to_string(i) + "=" + std::string(48, 'v') + "; HttpOnly; SameSite=Lax; Path=/";
      if (i % 2 == 0) v += "; Domain=tovaren.app";
      v += i % 3 == 0 ? "; Expires=Wed, 01 Jan 2031 00:00:00 GMT" : "; Max-Age=2592000";
      jar->store_from(target, {v});
    }
    save_cookie_jar(*jar, file);
    text = testing::read_file(file);
  }
};

// Built on the first call and shared by every benchmark, each of which calls it before its timed
// loop, so the setup is never measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SaveJar(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(save_cookie_jar(*f.jar, f.file));
  // Each iteration counts as text.size() bytes, the size of the fixture's own save.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_SaveJar)->Unit(benchmark::kMicrosecond);

// The same bytes through the same open, fsync, close and rename.
void BM_PeerWriteFsyncRename(benchmark::State& state) {
  auto& f = fixture();
  const auto tmp = f.dir.path() / "peer.tmp";
  const auto target = f.dir.path() / "peer.json";
  for (auto _ : state) {
    int fd = ::open(tmp.c_str(), O_CREAT | O_TRUNC | O_CLOEXEC | O_WRONLY, 0600);
    benchmark::DoNotOptimize(::write(fd, f.text.data(), f.text.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
  }
}
BENCHMARK(BM_PeerWriteFsyncRename)->Unit(benchmark::kMicrosecond);

void BM_RenderJar(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Renders the persistent cookies at the jar's current time with no file I/O. This isolates
    // rendering from writing, and the lambda's 0 is only a return value.
    f.jar->with_store([](const CookieStore& s, Instant now) {
      benchmark::DoNotOptimize(render_jar_file(s.persistent_cookies(now)));
      return 0;
    });
  }
}
BENCHMARK(BM_RenderJar)->Unit(benchmark::kMicrosecond);

void BM_LoadJar(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(load_cookie_jar(f.file, f.clock.clock()));
}
BENCHMARK(BM_LoadJar)->Unit(benchmark::kMicrosecond);

// Reading the file and parsing it into nlohmann::json, nothing more.
void BM_PeerReadAndJsonParse(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(testing::read_file(f.file)));
}
BENCHMARK(BM_PeerReadAndJsonParse)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps each run's adjusted real time by benchmark name, in the microsecond unit all of them
  // share, before the normal console output, so Finalize can divide them.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    print("save / bare write+fsync+rename", "BM_SaveJar", "BM_PeerWriteFsyncRename");
    print("load / bare read+nlohmann parse", "BM_LoadJar", "BM_PeerReadAndJsonParse");
  }

 private:
  void print(const char* label, const std::string& ours, const std::string& peer) {
    // A ratio is printed only when both benchmarks ran (a filter may skip one) and the peer's time
    // is above zero. For example, 150 µs against 100 µs prints 1.50, so above 1 means the jar is
    // slower.
    if (times_.count(ours) && times_.count(peer) && times_[peer] > 0) {
      std::printf("%s: %.2f\n", label, times_[ours] / times_[peer]);
    }
  }
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace tovaren::jar

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tovaren::jar::RatioReporter reporter;
  // Passing this reporter replaces the default display, so the ratios follow the usual table.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
