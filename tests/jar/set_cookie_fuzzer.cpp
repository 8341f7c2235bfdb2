// Any bytes as a Set-Cookie value. A cookie that parses renders to a value
// that parses to the same cookie, and nothing it leaves in the jar can break
// the Cookie header of a request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jar/cookie_date.h"
#include "common/rfc3339.h"
#include "jar/cookie_store.h"
#include "jar/raw_cookie.h"
#include "jar/set_cookie_parser.h"

using namespace tovaren::jar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_cookie_date(text);
  (void)tovaren::parse_rfc3339(text);

  auto cookie = parse_set_cookie(text);
  if (!cookie) return 0;
  auto back = parse_set_cookie(render_raw_cookie(*cookie));
  if (!back) __builtin_trap();
  if (back->name != cookie->name || back->value != cookie->value || back->path != cookie->path ||
      back->max_age != cookie->max_age || back->expires != cookie->expires ||
      back->same_site != cookie->same_site || back->http_only != cookie->http_only ||
      back->partitioned != cookie->partitioned || back->secure != cookie->secure_only()) {
    __builtin_trap();
  }

  CookieStore store;
  const Instant now{std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}};
  const RequestTarget target{"www.example.com", "/a/b", true};
  store.store(*cookie, target, now);
  if (auto header = store.cookie_header(target, now)) {
    for (char c : *header) {
      if (c == '\r' || c == '\n' || c == '\0') __builtin_trap();
    }
  }
  return 0;
}
