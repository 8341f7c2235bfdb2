#include "proxy/proxy_target.h"

#include "common/http.h"

namespace tovaren {

std::string proxy_target(std::string_view uri) {
  std::string_view target = uri_path_and_query(uri);
  return target.empty() ? std::string("/") : std::string(target);
}

bool is_proxied_path(std::string_view path) {
  return path.starts_with("/api/") || path == "/analytics.js";
}

std::optional<url::Url> resolve_proxy_target(std::string_view uri, const url::Url& remote) {
  auto resolved = url::Url::parse(proxy_target(uri), &remote);
  // A target that begins with "//" would name another host; only the
  // remote's own origin is ever asked.
  if (!resolved.ok() || resolved->origin() != remote.origin() || !is_proxied_path(resolved->path())) return std::nullopt;
  return std::move(resolved).value();
}

}  // namespace tovaren
