#include "proxy/proxy_target.h"

#include "common/http.h"

namespace tovaren {

std::string proxy_target(std::string_view uri) {
  std::string_view target = uri_path_and_query(uri);
  return target.empty() ? std::string("/") : std::string(target);
}

bool is_proxied_path(std::string_view resolved_path) {
  return resolved_path.starts_with("/api/") || resolved_path == "/analytics.js";
}

}  // namespace tovaren
