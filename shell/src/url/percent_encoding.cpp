// Percent-encoded bytes: the encode sets, UTF-8 percent-encode and
// percent-decode.
#include "url/url_internal.h"

namespace tovaren::url::detail {

bool in_encode_set(char32_t c, EncodeSet set) {
  // Each set is the one before it plus a few code points, as nested below.
  if (is_c0_control(c) || c > 0x7E) return true;  // C0 control percent-encode set
  if (set == EncodeSet::C0Control) return false;

  if (set == EncodeSet::Fragment) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }

  // query percent-encode set
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::Query) return false;
  if (set == EncodeSet::SpecialQuery) return c == '\'';

  // path percent-encode set
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::Path) return false;

  // userinfo percent-encode set
  if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|') {
    return true;
  }
  if (set == EncodeSet::Userinfo) return false;

  // component percent-encode set
  if ((c >= '$' && c <= '&') || c == '+' || c == ',') return true;
  if (set == EncodeSet::Component) return false;

  // application/x-www-form-urlencoded percent-encode set
  return c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

void percent_encode_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

}  // namespace

void utf8_percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));  // not in any set means ASCII
    return;
  }
  std::string bytes;
  utf8_append(bytes, c);
  for (char b : bytes) percent_encode_byte(out, static_cast<unsigned char>(b));
}

std::string utf8_percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  for (char32_t c : utf8_decode(input)) utf8_percent_encode(out, c, set);
  return out;
}

}  // namespace tovaren::url::detail
