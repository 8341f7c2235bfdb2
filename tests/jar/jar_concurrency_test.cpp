// Several tasks storing answers and saving at once, as proxy tasks do.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "jar/jar_file.h"
#include "jar_test_support.h"

namespace tovaren::jar {
namespace {

using testing::ManualClock;
using testing::read_file;
using testing::TempDir;

// Two threads each run 40 rounds that store a persistent cookie named by their prefix and round,
// store the same session cookie again, read the header and save, all on one shared jar and one
// file.
TEST(JarConcurrency, ConcurrentStoresAndSavesKeepEveryThreadsCookies) {
  TempDir dir;
  const auto file = dir.path() / "cookies-tovaren.app.json";
  ManualClock clock;
  auto jar = std::make_shared<CookieJar>(clock.clock());
  constexpr int kRounds = 40;
  const RequestTarget target{"tovaren.app", "/api/x", true};

  auto task = [&](const std::string& prefix) {
    for (int i = 0; i < kRounds; ++i) {
      // Each round adds one new persistent cookie, for example "a7" with Max-Age=3600, and
      // replaces "as" or "bs", which have no expiry and so are session cookies.
      jar->store_from(target, {prefix + std::to_string(i) + "=v; Path=/; Max-Age=3600", prefix + "s=session"});
      (void)jar->cookie_header_for(target);
      save_cookie_jar(*jar, file);
    }
  };
  std::thread a(task, "a");
  std::thread b(task, "b");
  a.join();
  b.join();

  // The last save ran after both threads' last answers had been stored.
  auto records = read_jar_file(read_file(file));
  ASSERT_TRUE(records.has_value());
  std::set<std::string> names;
  for (const auto& r : *records) names.insert(r.cookie.name);
  // 2 × 40 = 80 names: session cookies are not written, so "as" and "bs" must not be among them.
  EXPECT_EQ(names.size(), 2u * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_TRUE(names.count("a" + std::to_string(i))) << i;
    EXPECT_TRUE(names.count("b" + std::to_string(i))) << i;
  }
  // The reloaded jar lacks both session cookies, so its header is shorter by the two "xs=session;
  // " pairs, 12 characters each and 24 in all.
  EXPECT_EQ(load_cookie_jar(file, clock.clock())->cookie_header_for(target)->size(),
            jar->cookie_header_for(target)->size() - std::string("as=session; bs=session; ").size());
}

}  // namespace
}  // namespace tovaren::jar
