// Percent-decoding as the URL Standard defines it (§1.3): "%" and two hex
// digits become that byte; any other "%" stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace tovaren {

std::string percent_decode(std::string_view input);

}  // namespace tovaren
