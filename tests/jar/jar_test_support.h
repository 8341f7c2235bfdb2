// Small helpers shared by the jar tests: a clock the test moves, a scratch
// directory, whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "jar/cookie.h"

namespace tovaren::jar::testing {

using namespace std::chrono_literals;

// Noon, 1 January 2025.
inline const std::chrono::sys_seconds kNow =
    std::chrono::sys_days{std::chrono::year{2025} / 1 / 1} + std::chrono::hours{12};

// A clock that moves only when advance is called. Each callable from clock() holds the shared
// counter, so it outlives the ManualClock and sees every advance. The counter is atomic because
// the concurrency test reads it from two threads.
class ManualClock {
 public:
  explicit ManualClock(std::chrono::sys_seconds start = kNow)
      : seconds_(std::make_shared<std::atomic<std::int64_t>>(start.time_since_epoch().count())) {}
  Clock clock() const {
    return [s = seconds_] {
      // Whole seconds since the epoch, so every reading has no fraction.
      return std::chrono::system_clock::time_point{std::chrono::seconds{s->load()}};
    };
  }
  void advance(std::chrono::seconds by) { seconds_->fetch_add(by.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> seconds_;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovaren-jar-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, creates the directory and returns the resulting name.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Binary mode keeps the bytes as they are for exact comparisons; a file that cannot be opened
// reads as an empty string.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  // Truncation makes a shorter text fully replace a longer one already on disk.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned permission_bits(const std::filesystem::path& p) {
  // Masks to the owner, group and other rwx bits, so 0600 compares directly.
  return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777U;
}

}  // namespace tovaren::jar::testing
