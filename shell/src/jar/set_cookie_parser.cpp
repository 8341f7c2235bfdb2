// The Set-Cookie header as RFC 6265 section 5.2 reads it
// (https://www.rfc-editor.org/rfc/rfc6265#section-5.2); numbered comments are that section's steps, and each
// attribute names its subsection.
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

// https://www.rfc-editor.org/rfc/rfc6265#section-5.2.2: a DIGIT or "-" first, then only DIGITs. Values
// beyond the 64-bit range saturate.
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
  // https://www.rfc-editor.org/rfc/rfc6265#section-5.2.1 Expires: a value that is no cookie date is ignored.
  if (equals_ignoring_ascii_case(name, "Expires")) {
    if (auto date = parse_cookie_date(value)) cookie.expires = *date;
  } else if (equals_ignoring_ascii_case(name, "Max-Age")) {
    // https://www.rfc-editor.org/rfc/rfc6265#section-5.2.2 Max-Age: the delta-seconds; the expiry time is
    // reckoned when the cookie is stored (section 5.3 step 3).
    if (auto seconds = parse_max_age(value)) cookie.max_age = *seconds;
  } else if (equals_ignoring_ascii_case(name, "Domain")) {
    // https://www.rfc-editor.org/rfc/rfc6265#section-5.2.3 Domain: an empty value is ignored (the behaviour the
    // RFC leaves open); a leading "." is dropped. Lower case comes later,
    // with the canonical host (section 5.1.2).
    if (value.empty()) return;
    if (value.front() == '.') value.remove_prefix(1);
    // "Domain=." leaves nothing: the cookie is host-only as if no Domain came.
    if (value.empty()) {
      cookie.domain.reset();
    } else {
      cookie.domain = std::string(value);
    }
  } else if (equals_ignoring_ascii_case(name, "Path")) {
    // https://www.rfc-editor.org/rfc/rfc6265#section-5.2.4 Path: kept as given; an empty value or one without a
    // leading "/" becomes the default path when the cookie is stored.
    cookie.path = std::string(value);
  } else if (equals_ignoring_ascii_case(name, "Secure")) {
    // https://www.rfc-editor.org/rfc/rfc6265#section-5.2.5
    cookie.secure = true;
  } else if (equals_ignoring_ascii_case(name, "HttpOnly")) {
    // https://www.rfc-editor.org/rfc/rfc6265#section-5.2.6
    cookie.http_only = true;
  } else if (equals_ignoring_ascii_case(name, "SameSite")) {
    // Not in RFC 6265; kept so that the jar file carries what the service set.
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

  // 1. The name-value-pair runs up to the first ";", the unparsed-attributes
  // from that ";" on (empty without one).
  const std::size_t semicolon = set_cookie.find(';');
  const std::string_view name_value_pair = set_cookie.substr(0, semicolon);
  std::string_view unparsed_attributes =
      semicolon == std::string_view::npos ? std::string_view{} : set_cookie.substr(semicolon);
  // 2. No "=" in the name-value-pair: the whole header is ignored.
  const std::size_t equals = name_value_pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  // 3. Name before the first "=", value after it; 4. both without leading and
  // trailing WSP.
  const std::string_view name = trim_space_and_tab(name_value_pair.substr(0, equals));
  const std::string_view value = trim_space_and_tab(name_value_pair.substr(equals + 1));
  // 5. An empty name: the whole header is ignored.
  if (name.empty()) return std::nullopt;

  // 6. The cookie-name and cookie-value.
  ParsedCookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(value);

  // The unparsed-attributes, one cookie-av at a time: 1. until none are left;
  // 2. drop the leading ";"; 3. the cookie-av runs up to the next ";".
  while (!unparsed_attributes.empty()) {
    unparsed_attributes.remove_prefix(1);  // the ";"
    const std::size_t next = unparsed_attributes.find(';');
    const std::string_view cookie_av = unparsed_attributes.substr(0, next);
    unparsed_attributes =
        next == std::string_view::npos ? std::string_view{} : unparsed_attributes.substr(next);
    // 4. Name before the first "=", value after it (empty without "=");
    // 5. both without leading and trailing WSP; 6. process the attribute;
    // 7. go on with the rest.
    const std::size_t eq = cookie_av.find('=');
    const std::string_view attribute_name = trim_space_and_tab(cookie_av.substr(0, eq));
    const std::string_view attribute_value =
        eq == std::string_view::npos ? std::string_view{} : trim_space_and_tab(cookie_av.substr(eq + 1));
    apply_attribute(cookie, attribute_name, attribute_value);
  }
  return cookie;
}

}  // namespace tovaren::jar
