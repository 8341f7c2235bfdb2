#include "runtime/runtime.h"

#include <thread>
#include <utility>

namespace tovaren::runtime {

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

Runtime::Runtime(std::chrono::milliseconds idle_retire, StartThread start_thread)
    : idle_retire_(idle_retire), start_thread_(std::move(start_thread)) {}

Runtime::~Runtime() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_gone_.wait(lock, [this] { return workers_ == 0; });
}

void Runtime::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ > queue_.size() - 1) {
    wake_.notify_one();
    return;
  }
  // The worker is counted once its thread exists: a start that fails leaves
  // nothing for the destructor to wait for. The new worker blocks on the
  // lock until this returns, so no other worker can take the task meanwhile.
  try {
    start_thread_([this] { work(); });
  } catch (...) {
    std::function<void()> refused = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    refused = nullptr;  // what the task holds goes before the caller hears of it
    throw;
  }
  ++workers_;
}

std::size_t Runtime::workers() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void Runtime::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_retire_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke || queue_.empty()) break;  // retired, or stopping with nothing left
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task answers its own failures; nothing may unwind into the pool.
    }
    task = nullptr;  // release what the task captured before taking the lock
    lock.lock();
  }
  if (--workers_ == 0) all_gone_.notify_all();
}

}  // namespace tovaren::runtime
