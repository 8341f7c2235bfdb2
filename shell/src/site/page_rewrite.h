// The one change the shell makes to a page on its way out: the element that
// loads the statistics script, placed before the page's first "</head>".
#pragma once

#include <string>
#include <string_view>

namespace tovaren::site {

inline constexpr std::string_view kStatisticsElement = "<script async src=\"/analytics.js\"></script>";

// For a "text/html..." body that is valid UTF-8: the element and a line feed
// inserted before the first "</head>". Any other body, or one without
// "</head>", comes back unchanged. `known_utf8` spares a second check of a
// body that the caller has already made valid UTF-8.
std::string add_statistics_element(std::string body, std::string_view mime_type, bool known_utf8 = false);

}  // namespace tovaren::site
