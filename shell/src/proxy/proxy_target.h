// What the API proxy forwards and to where: the page's target text, the remote
// URL it resolves to, and which paths are the service's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace tovaren {

// The request URI's path and query as received, percent-encoding untouched:
// from the first "/" after the authority to the end of the query; "/" when
// the URI carries neither.
std::string proxy_target(std::string_view uri);

// The service's paths that the shell forwards: its API and its statistics
// script. The scheme handler asks it of the page's undecoded path, the proxy
// again of the path that the target resolves to.
bool is_proxied_path(std::string_view path);

// Where a request for `uri` goes: its target resolved against `remote`. None
// when the target does not resolve, names another origin, or its resolved
// path is not proxied ("/api/../admin" resolves to "/admin").
std::optional<url::Url> resolve_proxy_target(std::string_view uri, const url::Url& remote);

}  // namespace tovaren
