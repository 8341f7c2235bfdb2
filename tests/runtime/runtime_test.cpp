// The task pool when the system has no thread to give: the pool's count stays
// true, so its destructor does not wait for a worker that never existed, and
// the task that could not start is released, not run later.
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace tovaren::runtime {
namespace {

using namespace std::chrono_literals;

// Starts threads as the product does, or fails as pthread_create does when
// the process may have no more (EAGAIN), while `fail` is set.
struct Threads {
  std::atomic<bool> fail{false};
  std::atomic<int> started{0};
  StartThread start() {
    return [this](std::function<void()> body) {
      if (fail) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
      ++started;
      start_detached_thread(std::move(body));
    };
  }
};

// Whether the task's captures were let go: a weak view of what it holds.
struct Held {
  std::shared_ptr<int> token = std::make_shared<int>(0);
  std::weak_ptr<int> seen = token;
};

// Destroys the pool on another thread and says whether that ended; a pool
// that waits for ever is left behind rather than hanging the test.
bool destroyed(std::unique_ptr<Runtime>& runtime) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([pool = runtime.release(), done] {
    std::unique_ptr<Runtime> owned(pool);
    owned.reset();
    done->set_value();
  }).detach();
  return ended.wait_for(60s) == std::future_status::ready;
}

TEST(Runtime, AFailedThreadStartLeavesNoWorkerToWaitFor) {
  Threads threads;
  threads.fail = true;
  auto runtime = std::make_unique<Runtime>(10s, threads.start());
  Held held;
  std::atomic<bool> ran{false};
  EXPECT_THROW(runtime->spawn([&ran, token = std::move(held.token)] { ran = true; }), std::system_error);
  EXPECT_TRUE(held.seen.expired()) << "the refused task is still held by the pool";
  EXPECT_EQ(runtime->workers(), 0u);

  // The pool grows again once the system has threads.
  threads.fail = false;
  std::promise<void> second;
  runtime->spawn([&second] { second.set_value(); });
  EXPECT_EQ(second.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(destroyed(runtime)) << "the pool waits for a worker that was never started";
}

TEST(Runtime, ARefusedTaskIsNotRunByAWorkerThatFreesUpLater) {
  Threads threads;
  auto runtime = std::make_unique<Runtime>(10s, threads.start());
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> busy;
  runtime->spawn([&busy, released] {
    busy.set_value();
    released.wait();
  });
  busy.get_future().wait();

  threads.fail = true;
  Held held;
  std::atomic<bool> ran{false};
  EXPECT_THROW(runtime->spawn([&ran, token = std::move(held.token)] { ran = true; }), std::system_error);
  EXPECT_TRUE(held.seen.expired());
  EXPECT_EQ(runtime->workers(), 1u);

  release.set_value();
  EXPECT_TRUE(destroyed(runtime));
  EXPECT_FALSE(ran) << "a task whose spawn failed ran after all";
  EXPECT_EQ(threads.started, 1);
}

}  // namespace
}  // namespace tovaren::runtime
