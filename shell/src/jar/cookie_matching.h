// The matching rules of RFC 6265 section 5.1: canonical domains, domain
// matching (5.1.3), the default path and path matching (5.1.4).
#pragma once

#include <string>
#include <string_view>

namespace tovaren::jar {

// A Domain attribute in the form it is compared in: ASCII letters lower-cased.
std::string canonical_domain(std::string_view domain);

// True for an IPv4 address or a bracketed IPv6 address, as the URL parser
// writes hosts: such a host only ever matches itself.
bool is_ip_address(std::string_view host);

// 5.1.3: `host` (canonical) domain-matches `domain` (canonical).
bool domain_match(std::string_view host, std::string_view domain);

// 5.1.4: the default-path of a request URI path.
std::string default_path(std::string_view uri_path);

// 5.1.4: `request_path` path-matches `cookie_path`.
bool path_match(std::string_view request_path, std::string_view cookie_path);

}  // namespace tovaren::jar
