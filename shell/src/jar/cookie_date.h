// Dates of the Expires attribute: the cookie-date algorithm of RFC 6265
// section 5.1.1 for reading, the IMF-fixdate form of HTTP dates for writing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovaren::jar {

std::optional<std::chrono::sys_seconds> parse_cookie_date(std::string_view text);

// "Sun, 06 Nov 1994 08:49:37 GMT"; the year in decimal without leading zeros.
std::string format_http_date(std::chrono::sys_seconds t);

}  // namespace tovaren::jar
