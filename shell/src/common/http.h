// Header lists as both the web view and the HTTP client carry them: ordered,
// repeated names kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovaren {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// First value of a header.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// RFC 9110 token (a method or a field name) and field value: anything else
// could smuggle another line into a message.
bool is_http_token(std::string_view s);
bool is_http_field_value(std::string_view s);

// What follows the scheme and authority of a URI, up to its fragment:
// "/api/x?y=1" of "tovaren://app/api/x?y=1#z", undecoded ("" when nothing).
std::string_view uri_path_and_query(std::string_view uri);

}  // namespace tovaren
