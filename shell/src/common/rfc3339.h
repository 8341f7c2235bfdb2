// RFC 3339 date-times (section 5.6): any is read, numeric offsets and
// fractional seconds included; what the shell writes is UTC, whole seconds,
// "Z" (the jar file's `AtUtc`, the update manifest's `pub_date`).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovaren {

using UtcInstant = std::chrono::sys_time<std::chrono::microseconds>;

// Fractions beyond microseconds are cut off. A leap second (":60") is read
// as the first instant of the following minute.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ", fractions dropped; `t` must lie within the
// four-digit years.
std::string format_rfc3339_utc(UtcInstant t);

}  // namespace tovaren
