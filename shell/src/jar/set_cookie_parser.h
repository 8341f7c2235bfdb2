// Set-Cookie values taken apart by the algorithm of RFC 6265 section 5.2,
// with the SameSite and Partitioned attributes of later cookie drafts.
#pragma once

#include <optional>
#include <string_view>

#include "jar/cookie.h"

namespace tovaren::jar {

// Nothing when the value is to be ignored: no "=" in the name-value pair, an
// empty name, a control character other than tab (RFC 6265bis; such a byte
// would end up in a request header), or bytes that are not UTF-8 (the jar
// file holds text only).
std::optional<ParsedCookie> parse_set_cookie(std::string_view set_cookie);

}  // namespace tovaren::jar
