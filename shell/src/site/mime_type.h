// The media type of a site file: by its leading bytes first, by its name
// second.
#pragma once

#include <optional>
#include <string_view>

namespace tovaren::site {

// The first of the known file signatures that `body` opens with, if any.
// Binary formats come first; the list ends with three text rules (an HTML
// opening, an XML declaration, a "#!" script line).
std::optional<std::string_view> sniff_signature(std::string_view body);

// By the text after the last "." of the name (the whole name when it has
// none); "text/html" for every ending the table does not know.
std::string_view mime_type_for_name(std::string_view name);

// The signature decides unless the name ends with ".svg" or the signature
// says only "text/plain"; otherwise the name's ending decides.
std::string_view mime_type_for(std::string_view body, std::string_view name);

}  // namespace tovaren::site
