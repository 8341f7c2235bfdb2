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

bool header_name_equals(std::string_view a, std::string_view b);  // ASCII case-insensitive

// First value of a header.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

}  // namespace tovaren
