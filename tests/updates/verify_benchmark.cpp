// Verifying a 50 MB update archive against the bare BLAKE2b-512 hash of the
// same bytes, the work that pre-hashed minisign verification cannot avoid.
// Goal: at most 1.1 times the hash.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <string>

#include "updates/minisign.h"
#include "updates/update_signature.h"

namespace {

using namespace tovaren::updates;

// 50 MiB; the ratio line prints it as 50 via kArchiveBytes >> 20.
constexpr std::size_t kArchiveBytes = 50u * 1024 * 1024;

struct Signed {
  std::string archive;
  std::string public_key_b64;
  std::string signature_b64;
};

// A release key and a pre-hashed signature made here in minisign's format.
const Signed& fixture() {
  // A function-local static is built on first use and shared by both benchmarks, so the random
  // fill and the signing stay outside the timed loops; sodium_init must succeed before any
  // randombytes or signing call.
  static const Signed s = [] {
    if (sodium_init() < 0) std::abort();
    Signed out;
    out.archive.resize(kArchiveBytes);
    randombytes_buf(out.archive.data(), out.archive.size());
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], key_id[8];
    crypto_sign_keypair(pk, sk);
    randombytes_buf(key_id, sizeof key_id);
    auto bytes = [](const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); };
    auto cat = [](std::initializer_list<std::string> parts) {
      std::string all;
      for (const auto& p : parts) all += p;
      return all;
    };
    // The key line is Base64 of "Ed", the 8-byte key id and the 32-byte key; the whole file is
    // then Base64-encoded again, the form the setting holds.
    out.public_key_b64 = minisign::base64_encode("untrusted comment: minisign public key\n" +
                                                 minisign::base64_encode(cat({"Ed", bytes(key_id, 8), bytes(pk, 32)})) + "\n");
    unsigned char digest[64], sig[64], global[64];
    // A 64-byte, unkeyed crypto_generichash is BLAKE2b-512; signing this digest instead of the
    // archive is the pre-hashed form, tagged "ED" below.
    crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(out.archive.data()), out.archive.size(),
                       nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, 64, sk);
    std::string comment = "timestamp:1750000000\tfile:bench.tar.gz\tversion:0.1.14";
    // The global signature covers the 64 signature bytes followed by the trusted comment text.
    std::string signed_comment = cat({bytes(sig, 64), comment});
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), sk);
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       minisign::base64_encode(cat({"ED", bytes(key_id, 8), bytes(sig, 64)})) + "\ntrusted comment: " +
                       comment + "\n" + minisign::base64_encode(bytes(global, 64)) + "\n";
    out.signature_b64 = minisign::base64_encode(file);
    return out;
  }();
  return s;
}

void BM_Blake2b512(benchmark::State& state) {
  const auto& s = fixture();
  unsigned char digest[64];
  for (auto _ : state) {
    crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(s.archive.data()), s.archive.size(), nullptr,
                       0);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.archive.size()));
}

void BM_VerifyUpdateSignature(benchmark::State& state) {
  const auto& s = fixture();
  const auto announced = *tovaren::semver::parse_version("0.1.14");
  const SignatureRule rule{s.public_key_b64, true};
  for (auto _ : state) {
    auto status = check_update_signature(rule, s.archive, s.signature_b64, announced);
    // A failed check marks the run as an error, so a broken fixture cannot pass for a fast time.
    if (!status) state.SkipWithError(status.error().c_str());
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.archive.size()));
}

// Stores each run's adjusted CPU and wall times by benchmark name, then prints the verify/hash
// ratio after the normal console output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      real_[run.benchmark_name()] = run.GetAdjustedRealTime();
      cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The names carry the "/min_time:2.000" suffix that MinTime(2.0) adds; when a filter leaves
    // out either benchmark, no ratio is printed.
    const std::string hash = "BM_Blake2b512/min_time:2.000", verify = "BM_VerifyUpdateSignature/min_time:2.000";
    if (!real_.count(hash) || !real_.count(verify)) return;
    // For example, 110 ms of CPU time for verify against 100 ms for the hash prints 1.100, exactly
    // at the goal.
    std::printf("verify / BLAKE2b-512 over %zu MB: %.3f by CPU time, %.3f by wall time (goal <= 1.10)\n",
                kArchiveBytes >> 20, cpu_[verify] / cpu_[hash], real_[verify] / real_[hash]);
  }

 private:
  std::map<std::string, double> real_, cpu_;
};

}  // namespace

BENCHMARK(BM_Blake2b512)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyUpdateSignature)->MinTime(2.0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
