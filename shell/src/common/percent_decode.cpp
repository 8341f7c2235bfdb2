/*
 * Decodes percent escapes in one pass and copies every other byte unchanged.
 */
#include "common/percent_decode.h"

#include "common/ascii.h"

namespace tovaren {

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Two more bytes must follow the "%": "%41" becomes "A", while a trailing "%4", or "%4g" with
    // its bad second digit, is copied as it stands.
    const bool escape = input[i] == '%' && i + 2 < input.size();
    const int high = escape ? hex_digit_value(static_cast<unsigned char>(input[i + 1])) : -1;
    const int low = high >= 0 ? hex_digit_value(static_cast<unsigned char>(input[i + 2])) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace tovaren
