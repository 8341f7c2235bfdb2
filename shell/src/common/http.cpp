/*
 * Helpers for header lists and request targets: a case-insensitive lookup that returns the first
 * match, character checks on tokens and field values, and extraction of the path and query from a
 * URI by slicing, with no decoding.
 */
#include "common/http.h"

#include "common/ascii.h"

namespace tovaren {

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (equals_ignoring_ascii_case(h.name, name)) return h.value;
  return std::nullopt;
}

bool is_http_token(std::string_view s) {
  if (s.empty()) return false;
  // Read as unsigned, so bytes above 127 keep their own values and fail both tests.
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool is_http_field_value(std::string_view s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::string_view uri_path_and_query(std::string_view uri) {
  std::string_view rest = uri;
  // Everything up to the first colon is dropped as the scheme, so "a:b" gives "b".
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto authority_end = rest.find_first_of("/?#");
    rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);
  }
  if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  return rest;
}

}  // namespace tovaren
