// An App without a display: records what the shell asked of the platform so
// that core modules can be tested headless. Tasks run on a real runtime.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/runtime.h"

namespace tovaren::testing {

// Records instead of showing: each navigate is kept in order and becomes the current URL, each
// script is kept, and navigate always succeeds. One mutex guards all three, so navigations() and
// scripts() copy under it while tasks still call in.
class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(std::string label, std::string url) : label_(std::move(label)), url_(std::move(url)) {}
  std::string label() const override { return label_; }
  bool navigate(const std::string& url) override {
    std::lock_guard lock(mutex_);
    url_ = url;
    navigations_.push_back(url);
    return true;
  }
  std::optional<std::string> current_url() override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  void evaluate_script(const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
  }
  std::vector<std::string> navigations() const { std::lock_guard lock(mutex_); return navigations_; }
  std::vector<std::string> scripts() const { std::lock_guard lock(mutex_); return scripts_; }

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::string url_;
  std::vector<std::string> navigations_;
  std::vector<std::string> scripts_;
};

// question is false for message() and true for ask(); a message leaves accept and decline empty.
struct DialogRecord {
  bool question = false;
  std::string title, text, accept, decline;
};

// Public fields are either scripted input read by the overrides (data_dir, fail_window, fail_menu,
// open_link_result, answers) or what the overrides recorded.
class FakeApp : public platform::App {
 public:
  // Tasks run on a real pool; the "main thread" is whoever calls run_on_main.
  bool run_on_main(std::function<void()> f) override {
    // f runs on the calling thread before this returns, so its effects are in place when the
    // caller continues.
    f();
    return true;
  }
  // Spawned work runs concurrently; wait_dialogs and wait_links let a test wait for what it shows.
  void spawn(std::function<void()> f) override { runtime_.spawn(std::move(f)); }

  Result<std::filesystem::path> app_data_dir() override {
    // An empty data_dir, the default, yields the missing-home failure.
    if (data_dir.empty()) return Result<std::filesystem::path>::failure("no home directory");
    return data_dir;
  }

  Status create_window(platform::WindowSettings settings) override {
    // Checked before anything is recorded, so a refused window is neither in window_settings nor
    // found by window().
    if (fail_window) return fail_status("window refused");
    std::lock_guard lock(mutex_);
    // The window reads settings before settings is moved into window_settings; a repeated label
    // replaces the map entry but both settings stay recorded.
    windows_[settings.label] = std::make_shared<FakeWindow>(settings.label, settings.url);
    window_settings.push_back(std::move(settings));
    return ok_status();
  }
  std::shared_ptr<platform::Window> window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::shared_ptr<FakeWindow> fake_window(const std::string& label) {
    // Valid because windows_ holds only FakeWindow; an unknown label gives null.
    return std::static_pointer_cast<FakeWindow>(window(label));
  }
  void add_window(const std::string& label, const std::string& url) {
    std::lock_guard lock(mutex_);
    // Neither consults fail_window nor appends to window_settings.
    windows_[label] = std::make_shared<FakeWindow>(label, url);
  }

  Status set_menu(const platform::Menu& menu) override {
    std::lock_guard lock(mutex_);
    if (fail_menu) return fail_status("menu refused");
    menus.push_back(menu);
    return ok_status();
  }
  void on_menu_event(std::function<void(const std::string&)> handler) override { menu_handler = std::move(handler); }

  void message(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex_);
    dialogs.push_back({false, title, text, {}, {}});
    dialog_cv_.notify_all();
  }
  bool ask(const std::string& title, const std::string& text, const std::string& accept,
           const std::string& decline) override {
    std::unique_lock lock(mutex_);
    dialogs.push_back({true, title, text, accept, decline});
    dialog_cv_.notify_all();
    bool answer = false;
    // Taken front first, one per question; once the deque is empty every ask returns false.
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    return answer;
  }

  bool open_link(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_links.push_back(url);
    links_cv_.notify_all();
    return open_link_result;
  }

  void quit(int status) override { quit_status = status; }
  // Throwing keeps the [[noreturn]] promise without leaving the process.
  [[noreturn]] void restart(RestartFailed) override { throw std::runtime_error("restart"); }

  // Waits until `n` dialogs were shown or the time runs out.
  bool wait_dialogs(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before any wait, so dialogs shown earlier count;
    // false means the limit passed first.
    return dialog_cv_.wait_for(lock, limit, [&] { return dialogs.size() >= n; });
  }
  std::vector<DialogRecord> dialog_list() { std::lock_guard lock(mutex_); return dialogs; }
  std::vector<std::string> links() { std::lock_guard lock(mutex_); return opened_links; }
  // Waits until `n` links were opened (by tasks) or the time runs out.
  bool wait_links(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return links_cv_.wait_for(lock, limit, [&] { return opened_links.size() >= n; });
  }

  // dialogs and opened_links are appended under mutex_; while tasks run, read them through
  // dialog_list() and links().
  std::filesystem::path data_dir;
  bool fail_window = false;
  bool fail_menu = false;
  bool open_link_result = true;
  int quit_status = -1;
  std::deque<bool> answers;  // scripted answers to ask(), false when exhausted
  std::vector<platform::WindowSettings> window_settings;
  std::vector<platform::Menu> menus;
  std::function<void(const std::string&)> menu_handler;
  std::vector<DialogRecord> dialogs;
  std::vector<std::string> opened_links;

 private:
  std::mutex mutex_;
  std::condition_variable dialog_cv_;
  std::condition_variable links_cv_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  // Members are destroyed in reverse declaration order, so runtime_ goes before the map, condition
  // variables and mutex its tasks may use.
  runtime::Runtime runtime_{std::chrono::milliseconds(200)};  // last member: joined first
};

}  // namespace tovaren::testing
