// A redirect of the remote service to one of its own addresses, turned into
// the same address on the private scheme so that the web view asks the proxy
// for it again.
#pragma once

#include <string>
#include <string_view>

#include "url/url.h"

namespace tovaren {

inline constexpr std::string_view kAppOrigin = "tovaren://app";

// The remote's text less every "/" at its end: what a Location must begin
// with to be taken as the service's own.
std::string remote_prefix(const url::Url& remote);

// The Location value as the page gets it: rewritten when it lies under
// `prefix`, else unchanged.
std::string rewrite_location(std::string_view value, std::string_view prefix);

}  // namespace tovaren
