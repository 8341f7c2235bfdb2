// UTF-8 encode and decode as the Encoding Standard defines them: the decoder
// replaces each invalid sequence (maximal subpart) by U+FFFD, so a byte
// string of any content turns into scalar values the parser can walk.
#include "url/url_internal.h"

namespace tovaren::url::detail {

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  // Each input byte yields at most one code point, so the byte count bounds the output size.
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int bytes_needed = 0;
  int bytes_seen = 0;
  // Bounds for the next continuation byte. After E0, ED, F0 or F4 they narrow for that one byte,
  // so overlong forms, surrogates and values above U+10FFFF fail.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        out.push_back(0xFFFD);
      }
      continue;
    }
    // Example: E2 41 gives U+FFFD, then 41 is read again as a lead byte and gives "A".
    if (byte < lower || byte > upper) {
      // Error: the byte is not consumed and starts over.
      code_point = 0;
      bytes_needed = bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(0xFFFD);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      out.push_back(code_point);
      code_point = 0;
      bytes_needed = bytes_seen = 0;
    }
  }
  // Input that ends inside a sequence, such as a lone trailing C3, adds one U+FFFD however many
  // bytes were missing.
  if (bytes_needed != 0) out.push_back(0xFFFD);
  return out;
}

// Example: U+00E9 takes the two-byte branch, giving C0|03 = C3 and 80|29 = A9. The last branch
// assumes c is at most U+10FFFF.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view cps) {
  std::string out;
  // Reserves one byte per code point, the minimum; longer sequences grow the string as needed.
  out.reserve(cps.size());
  for (char32_t c : cps) utf8_append(out, c);
  return out;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace tovaren::url::detail
