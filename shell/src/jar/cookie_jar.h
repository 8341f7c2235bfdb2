// The jar of a run: the cookie store under the jar's one lock, and the HTTP
// client's cookie provider.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jar/cookie.h"
#include "jar/cookie_store.h"
#include "net/http_client.h"
#include "url/url.h"

namespace tovaren::jar {

// The model's view of a URL: its host, its path, and whether it is secure
// (https, or a loopback host: "localhost", 127.0.0.0/8, [::1]).
RequestTarget request_target(const url::Url& url);

class CookieJar final : public net::CookieProvider {
 public:
  explicit CookieJar(Clock clock = std::chrono::system_clock::now, CookieStore store = {});

  std::optional<std::string> cookie_header_for(const url::Url& url) override;
  void store_from(const url::Url& url, const std::vector<std::string>& set_cookie_values) override;

  // The same, for a request already reduced to what the model needs.
  std::optional<std::string> cookie_header_for(const RequestTarget& target);
  void store_from(const RequestTarget& target, const std::vector<std::string>& set_cookie_values);

  // Runs `f(store, now)` under the jar's lock and returns its result.
  template <class F>
  decltype(auto) with_store(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(static_cast<const CookieStore&>(store_), now());
  }

 private:
  Instant now() const { return to_instant(clock_()); }

  const Clock clock_;
  std::mutex mutex_;  // the jar's lock: every read and change of store_
  CookieStore store_;
};

}  // namespace tovaren::jar
