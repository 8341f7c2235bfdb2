// The cookie store as RFC 6265 keeps it: the storage model of section 5.3
// (https://www.rfc-editor.org/rfc/rfc6265#section-5.3) and the Cookie header of section 5.4
// (https://www.rfc-editor.org/rfc/rfc6265#section-5.4); numbered comments are those sections' steps.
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

// 5.3 step 3: Max-Age over Expires (persistent), else the end of the session
// (not persistent). 5.2.2: a Max-Age of zero or less is the earliest date.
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
  // 2. A new cookie (its creation order is given when it is inserted, step 12);
  // 3. its expiry; 6. host-only on the request host unless a Domain says more.
  StoredCookie stored{cookie, {}, HostOnly{target.host}, expiry_of(cookie, now)};

  // 4. The domain-attribute; 5. public suffixes are not refused: the jar
  // serves one service's own hosts only. 6. A domain-attribute that does not
  // domain-match the request host ignores the cookie; one that does clears
  // host-only and sets the domain.
  if (cookie.domain) {
    std::string domain = canonical_domain(*cookie.domain);
    if (!domain_match(target.host, domain)) return;
    stored.domain = Suffix{std::move(domain)};
  }

  // 7. The Path attribute when it begins with "/" (5.2.4), else the default
  // path of the request (5.1.4). 8.-9. Secure and HttpOnly stay on the
  // parsed cookie; 10. there is no non-HTTP API here.
  if (cookie.path && !cookie.path->empty() && cookie.path->front() == '/') {
    stored.path = CookiePath{*cookie.path, true};
  } else {
    stored.path = CookiePath{default_path(target.path), false};
  }

  // 11. A cookie of the same name, domain and path is replaced (11.3 the new
  // one keeps the old creation order, see replace); 12. insert. Expired
  // cookies are evicted (end of 5.3): one that arrives already expired takes
  // its twin away and is not kept.
  if (stored.expired_at(now)) {
    cookies_.erase(key_of(stored));
    return;
  }
  replace(std::move(stored));
}

void CookieStore::put(StoredCookie cookie) { replace(std::move(cookie)); }

std::optional<std::string> CookieStore::cookie_header(const RequestTarget& target, Instant now) const {
  if (target.host.empty()) return std::nullopt;
  // 5.4 step 1: the cookies whose host-only domain is the request host or
  // whose domain the request host domain-matches, whose path the request path
  // path-matches, and that are not secure-only on an insecure request (the
  // http-only rule concerns non-HTTP APIs, which there are none of).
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
  // 5.4 step 3, the last-access time, is not kept: nothing here evicts by it.
  // Step 4: name "=" value, joined by "; ".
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
