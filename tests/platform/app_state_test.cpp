// The App's shared state: one value per type, read by many workers while
// setup (or a test) registers values.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_app.h"

namespace {

using tovaren::testing::FakeApp;

struct Remote {
  std::string origin;
};
struct Jar {
  int cookies = 0;
};

TEST(AppState, OneValuePerTypeAndNothingForAnUnregisteredType) {
  FakeApp app;
  EXPECT_EQ(app.state<Remote>(), nullptr);
  app.manage(std::make_shared<Remote>(Remote{"https://a.example"}));
  app.manage(std::make_shared<Jar>(Jar{3}));
  const Remote* remote = app.state<Remote>();
  const Jar* jar = app.state<Jar>();
  ASSERT_NE(remote, nullptr);
  ASSERT_NE(jar, nullptr);
  EXPECT_EQ(remote->origin, "https://a.example");
  EXPECT_EQ(jar->cookies, 3);
}

TEST(AppState, AReplacedValueStaysGoodForWhoeverReadItBefore) {
  FakeApp app;
  app.manage(std::make_shared<Remote>(Remote{"https://first.example"}));
  const Remote* before = app.state<Remote>();
  app.manage(std::make_shared<Remote>(Remote{"https://second.example"}));
  const Remote* after = app.state<Remote>();
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->origin, "https://second.example");
  EXPECT_EQ(before->origin, "https://first.example");
}

// Readers on many threads while values are registered and replaced: each
// read sees either nothing yet or a whole value (ThreadSanitizer checks the
// rest).
TEST(AppState, ReadersNeverSeeAPartValueWhileValuesAreRegistered) {
  FakeApp app;
  std::atomic<bool> done{false};
  std::atomic<long> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (const Remote* r = app.state<Remote>(); r && !r->origin.starts_with("https://")) ++bad;
        if (const Jar* j = app.state<Jar>(); j && j->cookies < 0) ++bad;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    app.manage(std::make_shared<Remote>(Remote{"https://" + std::to_string(i) + ".example"}));
    if (i % 100 == 0) app.manage(std::make_shared<Jar>(Jar{i}));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  const Remote* last = app.state<Remote>();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->origin, "https://1999.example");
}

}  // namespace
