// An HTTP client that answers every request with one fixed failure and keeps
// what it was asked, for tests that look only at the requests a task makes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "net/http_client.h"

namespace tovaren::testing {

class RecordingClient : public net::HttpClient {
 public:
  net::SendResult send(const net::Request& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    return net::SendResult::failure({net::HttpErrorKind::Connect, "connection refused"});
  }

  // Waits until `n` requests came in or the time runs out.
  bool wait_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }
  std::vector<net::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<net::Request> requests_;
};

}  // namespace tovaren::testing
