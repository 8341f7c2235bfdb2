// The storage and retrieval model of RFC 6265 (sections 5.3 and 5.4) over the
// cookies of one jar. Not locked: CookieJar puts it under the jar's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "jar/cookie.h"

namespace tovaren::jar {

// What the model needs to know of a request URL.
struct RequestTarget {
  std::string host;  // canonical (lower case, ASCII); empty: no host
  std::string path;  // the URL's path, without query
  bool secure = false;  // https, or a loopback host
};

class CookieStore {
 public:
  // 5.3 for one cookie of an answer to a request for `target`.
  void store(const ParsedCookie& cookie, const RequestTarget& target, Instant now);

  // Takes a cookie as it is, replacing one with the same domain text, path
  // text and name (the jar file's records).
  void put(StoredCookie cookie);

  // 5.4: the Cookie header for `target`, or nothing when no cookie matches.
  std::optional<std::string> cookie_header(const RequestTarget& target, Instant now) const;

  // The persistent cookies that have not expired, in the store's order.
  std::vector<const StoredCookie*> persistent_cookies(Instant now) const;

  // Every cookie held, expired ones included.
  std::vector<StoredCookie> all() const;
  std::size_t size() const { return cookies_.size(); }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // domain text, path text, name
  struct Entry {
    StoredCookie cookie;
    std::uint64_t creation = 0;  // order of first storing, kept across replacement
  };
  static Key key_of(const StoredCookie& cookie);
  void replace(StoredCookie cookie);

  std::map<Key, Entry> cookies_;
  std::uint64_t next_creation_ = 0;
};

}  // namespace tovaren::jar
