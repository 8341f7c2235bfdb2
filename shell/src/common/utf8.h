// UTF-8 as the Encoding Standard decodes it: the first invalid sequence ends
// validity; the lossy form replaces each maximal invalid subpart by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tovaren {

bool is_valid_utf8(std::string_view bytes);
// Valid input comes back unchanged.
std::string repair_utf8(std::string_view bytes);

}  // namespace tovaren
