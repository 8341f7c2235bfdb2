#include "proxy/proxy_target.h"

namespace tovaren {

std::string proxy_target(std::string_view uri) {
  std::string_view rest = uri;
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto authority_end = rest.find_first_of("/?#");
    rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);
  }
  if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  if (rest.empty()) return "/";
  return std::string(rest);
}

bool is_proxied_path(std::string_view resolved_path) {
  return resolved_path.starts_with("/api/") || resolved_path == "/analytics.js";
}

}  // namespace tovaren
