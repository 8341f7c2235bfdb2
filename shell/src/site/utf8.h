// UTF-8 checks and repair for bodies and names of the site.
#pragma once

#include <string>
#include <string_view>

namespace tovaren::site {

bool is_valid_utf8(std::string_view bytes);

// The bytes read as UTF-8, every invalid sequence (each maximal part of one
// that could have begun a character) replaced by U+FFFD, as the WHATWG
// Encoding standard's UTF-8 decoder does. Valid input comes back unchanged.
std::string repair_utf8(std::string_view bytes);

}  // namespace tovaren::site
