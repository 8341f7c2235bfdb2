// The text of the jar file: a JSON array of cookie records in a fixed
// two-space layout, and the strict reading of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jar/cookie.h"

namespace tovaren::jar {

// The whole file text, closing line feed included; "[]\n" for no cookies.
std::string render_jar_file(const std::vector<const StoredCookie*>& cookies);

// A JSON string literal, quotes included.
std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

// Every record of a jar file in file order, or nothing when any part of the
// text breaks the format. Expired records are returned too.
std::optional<std::vector<StoredCookie>> read_jar_file(std::string_view text);

}  // namespace tovaren::jar
