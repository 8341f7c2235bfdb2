// Decompression of one stored body of the site table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovaren::site {

// Decodes one complete brotli stream into a new buffer. A stream that ends
// early, does not decode or has bytes after its end gives none; partial
// output is never handed out.
std::optional<std::string> decompress_body(std::string_view compressed);

}  // namespace tovaren::site
