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

// Starts `body` on a thread of its own that nobody joins; throws
// std::system_error when the system has no thread to give, as std::thread does.
using StartThread = std::function<void(std::function<void()> body)>;
void start_detached_thread(std::function<void()> body);

class Runtime {
 public:
  explicit Runtime(std::chrono::milliseconds idle_retire = std::chrono::seconds(10),
                   StartThread start_thread = start_detached_thread);
  ~Runtime();  // waits for the tasks under way to end
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Detached: nobody joins a task. An exception that escapes a task is
  // swallowed so that it cannot take the process down. When the pool has to
  // grow and no thread can be started, the task is not taken: it is released
  // before the start's exception (std::system_error) reaches the caller.
  void spawn(std::function<void()> task);

  std::size_t workers() const;

 private:
  void work();

  const std::chrono::milliseconds idle_retire_;
  const StartThread start_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_gone_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tovaren::runtime
