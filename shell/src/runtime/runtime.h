// Runs each task as a plain function on a worker thread. A task may block (on
// HTTP, a timer, a dialog), so the pool grows whenever no worker is idle and
// never makes one task wait for another; workers idle for a while retire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tovaren::runtime {

class Runtime {
 public:
  explicit Runtime(std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
  ~Runtime();  // waits for the tasks under way to end
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Detached: nobody joins a task. An exception that escapes a task is
  // swallowed so that it cannot take the process down.
  void spawn(std::function<void()> task);

  std::size_t workers() const;

 private:
  void work();

  const std::chrono::milliseconds idle_retire_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_gone_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tovaren::runtime
