// The `AtUtc` instants of the jar file: any RFC 3339 date-time is read
// (section 5.6, numeric offsets and fractional seconds included); the jar
// writes UTC, whole seconds, "Z".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "jar/cookie.h"

namespace tovaren::jar {

// Fractions beyond microseconds are cut off. A leap second (":60") is read
// as the first instant of the following minute.
std::optional<Instant> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ", fractions dropped; `t` must lie within the
// four-digit years (see clamp_instant).
std::string format_rfc3339_utc(Instant t);

}  // namespace tovaren::jar
