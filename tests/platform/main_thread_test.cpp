// Work offered to the main loop holds what it captured (a scheme request's
// last reference among them) until it runs or is let go. Whether it runs or
// not, a GObject it holds is released on the main thread, also when the loop
// has ended with the work still queued, and when a worker offers it later.
#include "platform/gtk/main_thread.h"

#include <glib-object.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tovaren::platform::gtk {
namespace {

struct Release {
  std::atomic<bool> done{false};
  std::thread::id on;
};

// A GObject as a task would hold it, with a note of the thread that finalizes it.
std::shared_ptr<GObject> watched(Release& release) {
  auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(
      object,
      [](gpointer data, GObject*) {
        auto* r = static_cast<Release*>(data);
        r->on = std::this_thread::get_id();
        r->done = true;
      },
      &release);
  return std::shared_ptr<GObject>(object, g_object_unref);
}

// Offers a task holding `object` from a worker thread; the worker keeps no other reference.
bool offer_from_worker(MainThread& main, std::shared_ptr<GObject> object, std::atomic<bool>& ran, bool post) {
  bool accepted = false;
  std::thread([&] {
    std::function<void()> task = [held = std::move(object), &ran] { ran = held != nullptr; };
    accepted = post ? main.post(std::move(task)) : main.run(std::move(task));
  }).join();
  return accepted;
}

TEST(MainThread, WorkQueuedWhenTheLoopEndsIsReleasedOnTheMainThreadWithoutRunning) {
  for (bool post : {false, true}) {
    MainThread main(make_observer());
    Release release;
    std::atomic<bool> ran{false};
    EXPECT_TRUE(offer_from_worker(main, watched(release), ran, post));
    EXPECT_FALSE(release.done);
    main.close();
    EXPECT_TRUE(release.done) << "queued work outlived the loop";
    EXPECT_EQ(release.on, std::this_thread::get_id());
    EXPECT_FALSE(ran);
  }
}

TEST(MainThread, WorkOfferedAfterTheLoopEndedIsReleasedOnTheMainThread) {
  for (bool post : {false, true}) {
    MainThread main(make_observer());
    main.close();
    Release release;
    std::atomic<bool> ran{false};
    EXPECT_FALSE(offer_from_worker(main, watched(release), ran, post));
    EXPECT_FALSE(release.done) << "released on the worker that offered it";
    main.close();  // as the owner does once the workers are gone
    EXPECT_TRUE(release.done);
    EXPECT_EQ(release.on, std::this_thread::get_id());
    EXPECT_FALSE(ran);
  }
}

TEST(MainThread, WorkRunsAndIsReleasedOnTheMainThreadWhileTheLoopRuns) {
  MainThread main(make_observer());
  Release release;
  std::atomic<bool> ran{false};
  EXPECT_TRUE(offer_from_worker(main, watched(release), ran, true));
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(release.done);
  EXPECT_EQ(release.on, std::this_thread::get_id());
  main.close();
}

}  // namespace
}  // namespace tovaren::platform::gtk
