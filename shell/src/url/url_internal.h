// Pieces shared by the URL parser, the host parser and the serializers.
// Names follow the WHATWG URL Standard's definitions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/percent_decode.h"
#include "common/utf8.h"
#include "url/url.h"

namespace tovaren::url::detail {

// End of input in the state machine's code point stream.
inline constexpr char32_t kEof = 0xFFFFFFFF;

// --- Infra code point classes -------------------------------------------
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(char32_t c) { return hex_digit_value(c) >= 0; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_c0_control(char32_t c) { return c <= 0x1F; }
inline bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
inline bool is_ascii_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }
// ASCII lowercase, UTF-8 decode and encode, and percent-decode are the
// shell's own (common/).

// --- Percent-encoded bytes ------------------------------------------------
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};
bool in_encode_set(char32_t c, EncodeSet set);
// UTF-8 percent-encode a code point.
void utf8_percent_encode(std::string& out, char32_t c, EncodeSet set);
// UTF-8 percent-encode a whole (UTF-8) string.
std::string utf8_percent_encode(std::string_view input, EncodeSet set);

// --- Schemes --------------------------------------------------------------
bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme, or nullopt (also for "file").
std::optional<std::uint16_t> default_port(std::string_view scheme);

// --- Hosts ----------------------------------------------------------------
// Domain to ASCII (UTS #46 with the standard's flags); nullopt on failure.
// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace tovaren::url::detail
