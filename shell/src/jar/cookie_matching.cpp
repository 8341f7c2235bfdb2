#include "jar/cookie_matching.h"

namespace tovaren::jar {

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

bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The domain is a suffix of the host, the character before it is ".", and
  // the host is a host name rather than an IP address.
  return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !is_ip_address(host);
}

std::string default_path(std::string_view uri_path) {
  if (uri_path.empty() || uri_path.front() != '/') return "/";
  const std::size_t last = uri_path.rfind('/');
  if (last == 0) return "/";
  return std::string(uri_path.substr(0, last));
}

bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return (!cookie_path.empty() && cookie_path.back() == '/') || request_path[cookie_path.size()] == '/';
}

}  // namespace tovaren::jar
