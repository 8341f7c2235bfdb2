#include "jar/cookie_store.h"

#include <algorithm>

#include "jar/cookie_matching.h"

namespace tovaren::jar {

std::string_view domain_text(const CookieDomain& domain) {
  if (const auto* h = std::get_if<HostOnly>(&domain)) return h->host;
  if (const auto* s = std::get_if<Suffix>(&domain)) return s->domain;
  return {};
}

namespace {

// The expiry that section 5.3 step 3 gives: Max-Age over Expires, else the
// end of the session.
CookieExpiry expiry_of(const ParsedCookie& cookie, Instant now) {
  using std::chrono::seconds;
  if (cookie.max_age) {
    if (*cookie.max_age <= 0) return AtUtc{kEarliestInstant};
    // Seconds beyond the latest instant would overflow the clock's count.
    const auto room = std::chrono::duration_cast<seconds>(kLatestInstant - std::min(now, kLatestInstant));
    if (*cookie.max_age >= room.count()) return AtUtc{kLatestInstant};
    return AtUtc{clamp_instant(now + seconds{*cookie.max_age})};
  }
  if (cookie.expires) return AtUtc{clamp_instant(Instant{*cookie.expires})};
  return SessionEnd{};
}

bool domain_scope_matches(const CookieDomain& domain, const std::string& host) {
  if (const auto* h = std::get_if<HostOnly>(&domain)) return h->host == host;
  if (const auto* s = std::get_if<Suffix>(&domain)) return domain_match(host, s->domain);
  return false;  // NotPresent, Empty
}

}  // namespace

CookieStore::Key CookieStore::key_of(const StoredCookie& cookie) {
  return {std::string(domain_text(cookie.domain)), cookie.path.text, cookie.cookie.name};
}

void CookieStore::replace(StoredCookie cookie) {
  Key key = key_of(cookie);
  auto it = cookies_.find(key);
  if (it != cookies_.end()) {
    it->second.cookie = std::move(cookie);
  } else {
    cookies_.emplace(std::move(key), Entry{std::move(cookie), next_creation_++});
  }
}

void CookieStore::store(const ParsedCookie& cookie, const RequestTarget& target, Instant now) {
  if (target.host.empty()) return;
  StoredCookie stored{cookie, {}, HostOnly{target.host}, expiry_of(cookie, now)};

  // Steps 4 to 6: a Domain attribute must cover the request host and makes
  // the cookie go to subdomains too.
  if (cookie.domain) {
    std::string domain = canonical_domain(*cookie.domain);
    if (!domain_match(target.host, domain)) return;
    stored.domain = Suffix{std::move(domain)};
  }

  // Step 7: a Path attribute that begins with "/", else the default path.
  if (cookie.path && !cookie.path->empty() && cookie.path->front() == '/') {
    stored.path = CookiePath{*cookie.path, true};
  } else {
    stored.path = CookiePath{default_path(target.path), false};
  }

  // Step 11, and the eviction of expired cookies: a cookie that arrives
  // already expired takes its twin away and is not kept.
  if (stored.expired_at(now)) {
    cookies_.erase(key_of(stored));
    return;
  }
  replace(std::move(stored));
}

void CookieStore::put(StoredCookie cookie) { replace(std::move(cookie)); }

std::optional<std::string> CookieStore::cookie_header(const RequestTarget& target, Instant now) const {
  if (target.host.empty()) return std::nullopt;
  std::vector<const Entry*> matches;
  for (const auto& [key, entry] : cookies_) {
    const StoredCookie& c = entry.cookie;
    if (c.expired_at(now)) continue;
    if (!domain_scope_matches(c.domain, target.host)) continue;
    if (!path_match(target.path, c.path.text)) continue;
    if (c.cookie.secure_only() && !target.secure) continue;
    matches.push_back(&entry);
  }
  if (matches.empty()) return std::nullopt;
  // 5.4 step 2: longer paths first, then earlier creation.
  std::sort(matches.begin(), matches.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.text.size() != b->cookie.path.text.size()) {
      return a->cookie.path.text.size() > b->cookie.path.text.size();
    }
    return a->creation < b->creation;
  });
  std::string header;
  for (const Entry* e : matches) {
    if (!header.empty()) header += "; ";
    header += e->cookie.cookie.name;
    header += '=';
    header += e->cookie.cookie.value;
  }
  return header;
}

std::vector<const StoredCookie*> CookieStore::persistent_cookies(Instant now) const {
  std::vector<const StoredCookie*> out;
  for (const auto& [key, entry] : cookies_) {
    if (entry.cookie.persistent() && !entry.cookie.expired_at(now)) out.push_back(&entry.cookie);
  }
  return out;
}

std::vector<StoredCookie> CookieStore::all() const {
  std::vector<StoredCookie> out;
  out.reserve(cookies_.size());
  for (const auto& [key, entry] : cookies_) out.push_back(entry.cookie);
  return out;
}

}  // namespace tovaren::jar
