// The flow's test bench: an app that records dialogs and restarts and can act
// while a question is open, an HTTP client whose answers a test scripts, and
// the application context of a 0.1.13 build.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/flags.h"
#include "config/app_context.h"
#include "net/http_client.h"
#include "support/fake_app.h"
#include "update_fixtures.h"
#include "updates/update_check.h"
#include "updates/updater.h"

namespace tovaren::updates::testing {

class RecordingApp : public tovaren::testing::FakeApp {
 public:
  // Runs on the task's thread while the n-th question (0-based) is open.
  std::function<void(int)> on_question;

  bool ask(const std::string& title, const std::string& text, const std::string& accept,
           const std::string& decline) override {
    int n = questions_++;
    if (on_question) on_question(n);
    return FakeApp::ask(title, text, accept, decline);
  }
  // Keeps what the restart would do if the new program failed to start.
  [[noreturn]] void restart(RestartFailed if_it_fails) override {
    {
      std::lock_guard lock(restart_mutex_);
      restart_failed = std::move(if_it_fails);
    }
    ++restarts;
    FakeApp::restart(nullptr);
  }
  RestartFailed take_restart_failed() {
    std::lock_guard lock(restart_mutex_);
    return std::move(restart_failed);
  }
  std::atomic<int> restarts{0};

 private:
  std::atomic<int> questions_{0};
  std::mutex restart_mutex_;
  RestartFailed restart_failed;
};

inline std::shared_ptr<config::AppContext> context_for(const std::string& endpoint, const std::string& public_key,
                                                       const std::string& ca_file = "") {
  auto context = std::make_shared<config::AppContext>();
  context->settings.version = "0.1.13";
  context->updates.endpoints = {endpoint};
  context->updates.pubkey = public_key;
  context->updates.signed_version_required = true;
  context->updates.test_ca_file = ca_file;
  return context;
}

// Waits until the task has ended and let go of its app handle.
inline bool wait_idle(const std::shared_ptr<RecordingApp>& app,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!update_check_running.load() && app.use_count() == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct SentRequest {
  std::string url;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
};

class ScriptedClient : public net::HttpClient {
 public:
  using Handler = std::function<net::SendResult(const net::Request&)>;
  explicit ScriptedClient(Handler handler) : handler_(std::move(handler)) {}
  net::SendResult send(const net::Request& request) override {
    {
      std::lock_guard lock(mutex_);
      sent_.push_back({request.url.href(), request.headers, request.timeout});
    }
    return handler_(request);
  }
  std::vector<SentRequest> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  Handler handler_;
  std::mutex mutex_;
  std::vector<SentRequest> sent_;
};

inline net::Response answer(int status, std::string body = "") {
  net::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

}  // namespace tovaren::updates::testing
