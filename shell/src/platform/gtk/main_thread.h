// The bridge from any thread to the GTK main loop. Work posted after the loop
// has ended is refused, and callers waiting for a result are released, so no
// worker can hang on a loop that is gone. Work that never runs is still
// released on the main thread, never on the thread that offered it: a task
// may hold the last reference to a WebKit object.
#pragma once

#include <cassert>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/gtk/observer.h"

namespace tovaren::platform::gtk {

// The thread that runs the toolkit says so once, before it touches it (the
// builder's maker; a MainThread's maker too).
void mark_main_thread();

// True on the thread that runs GTK: the one that marked itself, or whichever
// thread owns GLib's default main context.
bool on_main_thread();

// First line of every entry point that touches GTK or WebKit objects. In
// debug and sanitizer builds a call from another thread stops the program at
// the call, not at the corruption it would cause later; release builds carry
// no check.
inline void assert_main_thread() { assert(on_main_thread() && "GTK or WebKit touched off the main thread"); }

class MainThread {
 public:
  // The calling thread becomes the main thread; each queued task runs as a
  // call into the shell that the observer sees.
  explicit MainThread(std::shared_ptr<Observer> observer);
  // On the main thread, releases the work that was left; elsewhere that work
  // is never released (the program is ending).
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool is_main() const { return std::this_thread::get_id() == main_id_; }

  // Runs f at once when called on the main thread, else queues it on the
  // default main context. False once the loop has ended: f does not run, and
  // is released on the main thread (at once there, else at the next close()).
  bool run(std::function<void()> f);

  // Always queues, also from the main thread; refused as run() is.
  bool post(std::function<void()> f);

  // Runs f on the main thread and waits for its value; nullopt when the loop
  // ended before f could run.
  template <class T>
  std::optional<T> call(std::function<T()> f) {
    return await<T>([f = std::move(f)](std::function<void(T)> reply) { reply(f()); });
  }

  // Starts `start` on the main thread and waits until it, or whatever it set
  // going, calls the reply (later calls are ignored). nullopt when the loop
  // ended first. On the main thread nothing can be waited for: the reply
  // counts only if `start` gives it at once.
  template <class T>
  std::optional<T> await(std::function<void(std::function<void(T)>)> start) {
    auto slot = std::make_shared<Slot<T>>();
    auto gate = gate_;
    std::function<void(T)> reply = [slot, gate](T value) {
      std::lock_guard lock(gate->mutex);
      if (slot->done) return;
      slot->value = std::move(value);
      slot->done = true;
      gate->changed.notify_all();
    };
    if (is_main()) {
      start(std::move(reply));
      std::lock_guard lock(gate_->mutex);
      return slot->value;
    }
    if (!post([start = std::move(start), reply = std::move(reply)]() mutable { start(std::move(reply)); })) {
      return std::nullopt;
    }
    std::unique_lock lock(gate_->mutex);
    gate_->changed.wait(lock, [&] { return slot->done || gate_->closed; });
    return slot->value;
  }

  // On the main thread once the loop has ended: refuses further work, wakes
  // every waiter and releases the work that was queued and will not run now.
  // Called again later (once the workers are gone), it releases what other
  // threads offered in between.
  void close();
  bool closed() const;

 private:
  using Task = std::function<void()>;
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    std::deque<Task> queue;    // to run on the loop
    bool scheduled = false;    // an idle source will run the queue
    std::deque<Task> refused;  // offered after close, released by the next close
    std::shared_ptr<Observer> observer;  // sees each task as a call into the shell
  };
  static int run_queue(void* gate);
  // Empties both lists; the caller lets the tasks go outside the lock.
  std::deque<Task> take_left_work();
  template <class T>
  struct Slot {
    bool done = false;
    std::optional<T> value;
  };

  std::thread::id main_id_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace tovaren::platform::gtk
