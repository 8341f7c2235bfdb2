#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <utility>

namespace tovaren::platform::gtk {
namespace {

// Set once, by the main thread on itself; no other thread's copy is ever true.
thread_local bool gtk_thread_marker = false;

}  // namespace

void mark_main_thread() { gtk_thread_marker = true; }

bool on_main_thread() { return gtk_thread_marker || g_main_context_is_owner(g_main_context_default()); }

MainThread::MainThread(std::shared_ptr<Observer> observer) : main_id_(std::this_thread::get_id()) {
  gate_->observer = observer ? std::move(observer) : std::make_shared<Observer>();
  mark_main_thread();
}

MainThread::~MainThread() {
  std::deque<Task> left = take_left_work();
  // Off the main thread these tasks may hold WebKit objects that must not be
  // released here; the process is ending, so they are kept instead.
  if (!is_main() && !left.empty()) (void)std::make_unique<std::deque<Task>>(std::move(left)).release();
}

bool MainThread::run(std::function<void()> f) {
  if (!is_main()) return post(std::move(f));
  if (closed()) return false;  // f goes with this frame, on the main thread
  f();
  return true;
}

bool MainThread::post(std::function<void()> f) {
  std::unique_lock lock(gate_->mutex);
  if (gate_->closed) {
    if (!is_main()) gate_->refused.push_back(std::move(f));
    return false;  // on the main thread f goes with this frame, after the lock
  }
  gate_->queue.push_back(std::move(f));
  if (gate_->scheduled) return true;
  gate_->scheduled = true;
  lock.unlock();
  auto held = std::make_unique<std::shared_ptr<Gate>>(gate_);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queue, held.release(),
                  [](gpointer data) { std::unique_ptr<std::shared_ptr<Gate>> owned(static_cast<std::shared_ptr<Gate>*>(data)); });
  return true;
}

int MainThread::run_queue(void* data) {
  Gate& gate = **static_cast<std::shared_ptr<Gate>*>(data);
  std::deque<Task> batch;
  {
    std::lock_guard lock(gate.mutex);
    batch.swap(gate.queue);
    gate.scheduled = false;
  }
  for (Task& task : batch) {
    ShellCall call(*gate.observer, "task");
    try {
      task();
    } catch (...) {
      // Nothing on the main loop may unwind into GLib.
    }
    task = nullptr;  // what it captured goes now, not after the rest of the batch
  }
  return G_SOURCE_REMOVE;
}

std::deque<MainThread::Task> MainThread::take_left_work() {
  std::lock_guard lock(gate_->mutex);
  std::deque<Task> left;
  left.swap(gate_->queue);
  for (Task& task : gate_->refused) left.push_back(std::move(task));
  gate_->refused.clear();
  return left;
}

void MainThread::close() {
  assert_main_thread();
  {
    std::lock_guard lock(gate_->mutex);
    gate_->closed = true;
    gate_->changed.notify_all();
  }
  // Outside the lock: letting a task go may offer new work (a responder that
  // answers on its way out), which is refused and released here at once.
  std::deque<Task> left = take_left_work();
  left.clear();
}

bool MainThread::closed() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->closed;
}

}  // namespace tovaren::platform::gtk
