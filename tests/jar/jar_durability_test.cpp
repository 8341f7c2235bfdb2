// A save killed at any moment leaves the jar file whole: the state before
// that save or the one it was writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "jar/jar_file.h"
#include "jar_test_support.h"

namespace tovaren::jar {
namespace {

using testing::ManualClock;
using testing::read_file;
using testing::TempDir;

constexpr int kPadding = 60;  // enough records that a save spans several pages
constexpr int kKills = 200;

// The generation in a complete jar file, or -1 when the text is not one.
int generation_of(const std::string& text) {
  auto records = read_jar_file(text);
  if (!records || records->size() != kPadding + 1) return -1;
  std::vector<const StoredCookie*> pointers;
  int generation = -1;
  for (const auto& r : *records) {
    pointers.push_back(&r);
    if (r.cookie.name == "gen") generation = std::stoi(r.cookie.value);
  }
  // A whole file is exactly what the save renders.
  if (render_jar_file(pointers) != text) return -1;
  return generation;
}

TEST(JarDurability, SaveKilledAtRandomPointsLeavesOldOrNewFile) {
  TempDir dir;
  const auto file = dir.path() / "cookies-tovaren.app.json";
  ManualClock clock;
  CookieJar jar(clock.clock());
  const RequestTarget target{"tovaren.app", "/", true};
  for (int i = 0; i < kPadding; ++i) {
    jar.store_from(target, {"pad" + std::to_string(i) + "=" + std::string(200, 'p') + "; Max-Age=3600"});
  }
  jar.store_from(target, {"gen=0; Max-Age=3600"});
  ASSERT_TRUE(save_cookie_jar(jar, file));

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);

  int last_seen = 0;
  for (int kill_no = 0; kill_no < kKills; ++kill_no) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves newer generations until killed.
      for (int g = last_seen + 1;; ++g) {
        jar.store_from(target, {"gen=" + std::to_string(g) + "; Max-Age=3600"});
        save_cookie_jar(jar, file);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const int generation = generation_of(read_file(file));
    ASSERT_GE(generation, last_seen) << "after kill " << kill_no;
    last_seen = generation;
  }
  RecordProperty("generations_saved", last_seen);
}

}  // namespace
}  // namespace tovaren::jar
