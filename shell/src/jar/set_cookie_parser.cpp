#include "jar/set_cookie_parser.h"

#include <limits>

#include "jar/cookie_date.h"
#include "common/ascii.h"
#include "common/utf8.h"

namespace tovaren::jar {
namespace {

bool has_control_character(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// Section 5.2.2: a DIGIT or "-" first, then only DIGITs. Values beyond the
// 64-bit range saturate.
std::optional<std::int64_t> parse_max_age(std::string_view v) {
  if (v.empty()) return std::nullopt;
  bool negative = v.front() == '-';
  if (negative) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::int64_t n = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    n = (n > (kMax - digit) / 10) ? kMax : n * 10 + digit;
  }
  return negative ? -n : n;
}

void apply_attribute(ParsedCookie& cookie, std::string_view name, std::string_view value) {
  if (equals_ignoring_ascii_case(name, "Expires")) {  // 5.2.1
    if (auto date = parse_cookie_date(value)) cookie.expires = *date;
  } else if (equals_ignoring_ascii_case(name, "Max-Age")) {  // 5.2.2
    if (auto seconds = parse_max_age(value)) cookie.max_age = *seconds;
  } else if (equals_ignoring_ascii_case(name, "Domain")) {  // 5.2.3
    if (value.empty()) return;
    if (value.front() == '.') value.remove_prefix(1);
    // "Domain=." leaves nothing: the cookie is host-only as if no Domain came.
    if (value.empty()) {
      cookie.domain.reset();
    } else {
      cookie.domain = std::string(value);
    }
  } else if (equals_ignoring_ascii_case(name, "Path")) {  // 5.2.4
    cookie.path = std::string(value);
  } else if (equals_ignoring_ascii_case(name, "Secure")) {  // 5.2.5
    cookie.secure = true;
  } else if (equals_ignoring_ascii_case(name, "HttpOnly")) {  // 5.2.6
    cookie.http_only = true;
  } else if (equals_ignoring_ascii_case(name, "SameSite")) {
    if (equals_ignoring_ascii_case(value, "Strict")) {
      cookie.same_site = SameSite::Strict;
    } else if (equals_ignoring_ascii_case(value, "Lax")) {
      cookie.same_site = SameSite::Lax;
    } else if (equals_ignoring_ascii_case(value, "None")) {
      cookie.same_site = SameSite::None;
    } else {
      cookie.same_site.reset();  // an unknown enforcement counts as none given
    }
  } else if (equals_ignoring_ascii_case(name, "Partitioned")) {
    cookie.partitioned = true;
  }
  // Any other attribute is ignored.
}

}  // namespace

std::optional<ParsedCookie> parse_set_cookie(std::string_view set_cookie) {
  if (has_control_character(set_cookie) || !is_valid_utf8(set_cookie)) return std::nullopt;

  // Steps 1 to 6: the name-value pair up to the first ";".
  const std::size_t semicolon = set_cookie.find(';');
  const std::string_view name_value_pair = set_cookie.substr(0, semicolon);
  std::string_view unparsed_attributes =
      semicolon == std::string_view::npos ? std::string_view{} : set_cookie.substr(semicolon);
  const std::size_t equals = name_value_pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim_space_and_tab(name_value_pair.substr(0, equals));
  const std::string_view value = trim_space_and_tab(name_value_pair.substr(equals + 1));
  if (name.empty()) return std::nullopt;

  ParsedCookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(value);

  // The attributes, one cookie-av between two ";" at a time.
  while (!unparsed_attributes.empty()) {
    unparsed_attributes.remove_prefix(1);  // the ";"
    const std::size_t next = unparsed_attributes.find(';');
    const std::string_view cookie_av = unparsed_attributes.substr(0, next);
    unparsed_attributes =
        next == std::string_view::npos ? std::string_view{} : unparsed_attributes.substr(next);
    const std::size_t eq = cookie_av.find('=');
    const std::string_view attribute_name = trim_space_and_tab(cookie_av.substr(0, eq));
    const std::string_view attribute_value =
        eq == std::string_view::npos ? std::string_view{} : trim_space_and_tab(cookie_av.substr(eq + 1));
    apply_attribute(cookie, attribute_name, attribute_value);
  }
  return cookie;
}

}  // namespace tovaren::jar
