// What the API proxy forwards and to where: the page's target text, the remote
// URL it resolves to, and the test of that URL's path.
#pragma once

#include <string>
#include <string_view>

#include "url/url.h"

namespace tovaren {

// The request URI's path and query as received, percent-encoding untouched:
// from the first "/" after the authority to the end of the query; "/" when
// the URI carries neither.
std::string proxy_target(std::string_view uri);

// Only the service's API and its statistics script may be reached.
bool is_proxied_path(std::string_view resolved_path);

}  // namespace tovaren
