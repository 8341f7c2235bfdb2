// Percent-decoding of a request path into bytes.
#pragma once

#include <string>
#include <string_view>

namespace tovaren::site {

// Every "%" followed by two hex digits becomes that byte; any other "%"
// stays as it is (the URL standard's percent-decode).
std::string percent_decode(std::string_view text);

}  // namespace tovaren::site
