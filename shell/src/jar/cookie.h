// What the jar keeps of one cookie: the Set-Cookie value taken apart, and the
// scope and lifetime that the storage model (RFC 6265 section 5.3) gave it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/rfc3339.h"

namespace tovaren::jar {

// Expiry instants keep the microseconds a file may give; the range covers
// every four-digit year.
using Instant = UtcInstant;
using Clock = std::function<std::chrono::system_clock::time_point()>;

inline Instant to_instant(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::microseconds>(t);
}

// The instants a four-digit year can name; expiries are held inside them so
// that every stored cookie can be written back.
inline constexpr Instant kEarliestInstant =
    std::chrono::sys_days{std::chrono::year{0} / 1 / 1};
inline constexpr Instant kLatestInstant =
    std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} + std::chrono::hours{23} +
    std::chrono::minutes{59} + std::chrono::seconds{59};

inline Instant clamp_instant(Instant t) {
  return t < kEarliestInstant ? kEarliestInstant : (t > kLatestInstant ? kLatestInstant : t);
}

enum class SameSite { Strict, Lax, None };

// A Set-Cookie value taken apart. Every attribute is present or absent as the
// header gave it; when an attribute came more than once, the last valid one.
struct ParsedCookie {
  std::string name;
  std::string value;
  bool http_only = false;
  std::optional<SameSite> same_site;
  bool partitioned = false;
  bool secure = false;
  std::optional<std::string> path;    // as received, any text
  std::optional<std::string> domain;  // as received less one leading "."; never empty
  std::optional<std::int64_t> max_age;  // whole seconds, zero or less: expired
  std::optional<std::chrono::sys_seconds> expires;

  // Partitioned and SameSite=None cookies are only ever secure ones.
  bool secure_only() const { return secure || partitioned || same_site == SameSite::None; }
  bool operator==(const ParsedCookie&) const = default;
};

// The path a cookie is sent for, and whether it came from the Path attribute
// (true) or is the default path of the URL that set it (false).
struct CookiePath {
  std::string text;
  bool from_attribute = false;
  bool operator==(const CookiePath&) const = default;
};

// Domain scope. HostOnly: exactly that host. Suffix: that domain and every
// subdomain. NotPresent and Empty match no request.
struct HostOnly {
  std::string host;
  bool operator==(const HostOnly&) const = default;
};
struct Suffix {
  std::string domain;
  bool operator==(const Suffix&) const = default;
};
struct NotPresent {
  bool operator==(const NotPresent&) const = default;
};
struct Empty {
  bool operator==(const Empty&) const = default;
};
using CookieDomain = std::variant<HostOnly, Suffix, NotPresent, Empty>;

// The name a domain scope holds; empty for NotPresent and Empty.
std::string_view domain_text(const CookieDomain& domain);

// Expiry. AtUtc: a persistent cookie. SessionEnd: lives in memory only.
struct AtUtc {
  Instant at;
  bool operator==(const AtUtc&) const = default;
};
struct SessionEnd {
  bool operator==(const SessionEnd&) const = default;
};
using CookieExpiry = std::variant<AtUtc, SessionEnd>;

struct StoredCookie {
  ParsedCookie cookie;
  CookiePath path;
  CookieDomain domain;
  CookieExpiry expiry;

  bool persistent() const { return std::holds_alternative<AtUtc>(expiry); }
  bool expired_at(Instant now) const {
    const auto* at = std::get_if<AtUtc>(&expiry);
    return at != nullptr && at->at <= now;
  }
  bool operator==(const StoredCookie&) const = default;
};

}  // namespace tovaren::jar
