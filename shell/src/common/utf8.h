// UTF-8 as the Encoding Standard decodes it: the first invalid sequence ends
// validity; the lossy form replaces each maximal invalid subpart by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tovaren {

bool is_valid_utf8(std::string_view bytes);
// Valid input comes back unchanged.
std::string repair_utf8(std::string_view bytes);

// "UTF-8 decode" into scalar values, each maximal invalid subpart as U+FFFD.
std::u32string utf8_decode(std::string_view bytes);
// "UTF-8 encode" of one scalar value, appended to `out`.
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view code_points);

}  // namespace tovaren
