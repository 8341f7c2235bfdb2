// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF. The jar file must be UTF-8 as a whole, and so must every cookie
// that may end up in it.
#pragma once

#include <string_view>

namespace tovaren::jar {

bool is_valid_utf8(std::string_view text);

}  // namespace tovaren::jar
