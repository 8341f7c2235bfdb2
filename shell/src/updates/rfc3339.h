// RFC 3339 date-times ("2025-06-01T12:00:00Z", "2025-06-01T20:00:00.5+08:00").
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tovaren::updates {

// The instant, in UTC, of an RFC 3339 date-time (section 5.6: full-date "T"
// full-time; "t", "z" and a space for "T" accepted as section 5.6 notes);
// nullopt for anything else, impossible dates included.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace tovaren::updates
