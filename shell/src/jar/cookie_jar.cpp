/*
 * Turns a URL into the host, path and security that the cookie store matches against, and lets the
 * HTTP client read and write cookies through the jar's lock. Each call reads the clock once, under
 * the lock.
 */
#include "jar/cookie_jar.h"

#include "jar/set_cookie_parser.h"

namespace tovaren::jar {
namespace {

bool is_loopback_host(const std::string& host) {
  // Loopback hosts count as secure, just as https does.
  if (host == "localhost" || host == "[::1]") return true;
  // The URL parser writes IPv4 hosts as four decimal numbers.
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

RequestTarget request_target(const url::Url& url) {
  RequestTarget target;
  // A URL without a host gives an empty host.
  target.host = url.host().value_or("");
  target.path = url.path();
  target.secure = url.scheme() == "https" || is_loopback_host(target.host);
  return target;
}

CookieJar::CookieJar(Clock clock, CookieStore store) : clock_(std::move(clock)), store_(std::move(store)) {}

std::optional<std::string> CookieJar::cookie_header_for(const url::Url& url) {
  return cookie_header_for(request_target(url));
}

void CookieJar::store_from(const url::Url& url, const std::vector<std::string>& set_cookie_values) {
  store_from(request_target(url), set_cookie_values);
}

std::optional<std::string> CookieJar::cookie_header_for(const RequestTarget& target) {
  std::lock_guard lock(mutex_);
  return store_.cookie_header(target, now());
}

void CookieJar::store_from(const RequestTarget& target, const std::vector<std::string>& set_cookie_values) {
  // Parsing needs no lock; only the store does.
  std::vector<ParsedCookie> parsed;
  parsed.reserve(set_cookie_values.size());
  for (const std::string& value : set_cookie_values) {
    // Values that do not parse are dropped without a trace.
    if (auto cookie = parse_set_cookie(value)) parsed.push_back(std::move(*cookie));
  }
  std::lock_guard lock(mutex_);
  // One instant for the whole batch, read after the lock is taken, so every cookie from one
  // response is stored at the same time.
  const Instant at = now();
  for (const ParsedCookie& cookie : parsed) store_.store(cookie, target, at);
}

}  // namespace tovaren::jar
