/*
 * Writes a ParsedCookie back as a Set-Cookie value: name=value first, then each attribute the
 * cookie carries in a fixed order, flags as bare names and valued attributes as Name=value.
 */
#include "jar/raw_cookie.h"

#include "jar/cookie_date.h"

namespace tovaren::jar {

std::string render_raw_cookie(const ParsedCookie& cookie) {
  std::string out = cookie.name;
  out += '=';
  out += cookie.value;
  if (cookie.http_only) out += "; HttpOnly";
  if (cookie.same_site) {
    switch (*cookie.same_site) {
      case SameSite::Strict: out += "; SameSite=Strict"; break;
      case SameSite::Lax: out += "; SameSite=Lax"; break;
      case SameSite::None: out += "; SameSite=None"; break;
    }
  }
  if (cookie.partitioned) out += "; Partitioned";
  if (cookie.secure_only()) out += "; Secure";
  if (cookie.path) {
    out += "; Path=";
    out += *cookie.path;
  }
  if (cookie.domain) {
    out += "; Domain=";
    out += *cookie.domain;
  }
  if (cookie.max_age) {
    out += "; Max-Age=";
    out += std::to_string(*cookie.max_age);
  }
  // When both Max-Age and Expires are present, both are written; Expires is formatted with
  // format_http_date.
  if (cookie.expires) {
    out += "; Expires=";
    out += format_http_date(*cookie.expires);
  }
  return out;
}

}  // namespace tovaren::jar
