// Brotli compression of one site file for the table.
#pragma once

#include <string>
#include <string_view>

namespace tovaren::sitepack {

// Window of every stored stream: 2^22 bytes.
inline constexpr int kBrotliWindowBits = 22;

// One complete brotli stream of `bytes`, kept even when it is longer than
// the file. Throws std::runtime_error when the encoder fails.
std::string compress_file(std::string_view bytes, int quality);

}  // namespace tovaren::sitepack
