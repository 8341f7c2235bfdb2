#include "jar/cookie_matching.h"

namespace tovaren::jar {

// https://www.rfc-editor.org/rfc/rfc6265#section-5.1.2 Canonicalized host names: the service's hosts are
// already ASCII (the URL parser applied IDNA), so lower case is all that is left.
std::string canonical_domain(std::string_view domain) {
  std::string out(domain);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ip_address(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  // A WHATWG host whose last label is a number is an IPv4 address.
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  for (char c : last) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// https://www.rfc-editor.org/rfc/rfc6265#section-5.1.3 Domain matching.
bool domain_match(std::string_view host, std::string_view domain) {
  // The domain string and the string are identical; or
  if (host == domain) return true;
  // the domain string is a suffix of the string, the last character of the
  // string not in the domain string is ".", and the string is a host name
  // (not an IP address).
  return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !is_ip_address(host);
}

// https://www.rfc-editor.org/rfc/rfc6265#section-5.1.4 The default-path of a request-uri's path (step 1 is
// the caller's: it passes the path).
std::string default_path(std::string_view uri_path) {
  // 2. Empty, or not beginning with "/": "/".
  if (uri_path.empty() || uri_path.front() != '/') return "/";
  // 3. No more than one "/": "/".
  const std::size_t last = uri_path.rfind('/');
  if (last == 0) return "/";
  // 4. Up to, not including, the right-most "/".
  return std::string(uri_path.substr(0, last));
}

// https://www.rfc-editor.org/rfc/rfc6265#section-5.1.4 Path-match: the paths are identical; or the cookie
// path is a prefix of the request path and either ends in "/" or is followed
// in the request path by "/".
bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return (!cookie_path.empty() && cookie_path.back() == '/') || request_path[cookie_path.size()] == '/';
}

}  // namespace tovaren::jar
