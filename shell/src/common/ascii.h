// ASCII-only text rules. Protocol words (header names, cookie attributes,
// URL schemes, hex digits) compare, fold and trim in ASCII, whatever other
// bytes the text around them carries.
#pragma once

#include <string>
#include <string_view>

namespace tovaren {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
constexpr char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }
std::string ascii_lowercase(std::string_view s);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// TAB, LF, FF, CR and SPACE: the URL and HTML standards' ASCII whitespace.
constexpr bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// SP and HTAB off both ends: RFC 9110's OWS, RFC 6265's WSP.
std::string_view trim_space_and_tab(std::string_view s);

// The value of an ASCII hex digit, or -1.
constexpr int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

}  // namespace tovaren
