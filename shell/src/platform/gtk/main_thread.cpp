#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <utility>

namespace tovaren::platform::gtk {
namespace {

struct Task {
  std::function<void()> run;
  std::shared_ptr<Observer> observer;
};

// Set once, by the main thread on itself; no other thread's copy is ever true.
thread_local bool gtk_thread_marker = false;

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  ShellCall call(*task->observer, "task");
  try {
    task->run();
  } catch (...) {
    // Nothing on the main loop may unwind into GLib.
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  std::unique_ptr<Task> owned(static_cast<Task*>(data));
}

}  // namespace

void mark_main_thread() { gtk_thread_marker = true; }

bool on_main_thread() { return gtk_thread_marker || g_main_context_is_owner(g_main_context_default()); }

MainThread::MainThread(std::shared_ptr<Observer> observer)
    : main_id_(std::this_thread::get_id()), observer_(std::move(observer)) {
  mark_main_thread();
}

bool MainThread::run(std::function<void()> f) {
  if (closed()) return false;
  if (is_main()) {
    f();
    return true;
  }
  return post(std::move(f));
}

bool MainThread::post(std::function<void()> f) {
  if (closed()) return false;
  auto task = std::make_unique<Task>(Task{std::move(f), observer_});
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, task.release(), free_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

void MainThread::close() {
  std::lock_guard lock(gate_->mutex);
  gate_->closed = true;
  gate_->changed.notify_all();
}

bool MainThread::closed() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->closed;
}

}  // namespace tovaren::platform::gtk
