/*
 * Compresses a whole buffer in one call to the brotli encoder, into an output sized by the
 * encoder's worst-case bound, then shrinks the output to the bytes actually written.
 */
#include "compress.h"

#include <brotli/encode.h>

#include <cstdint>
#include <stdexcept>

namespace tovaren::sitepack {

std::string compress_file(std::string_view bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  // The bound function returns 0 when it cannot compute a bound, which would leave the encoder no
  // room at all.
  if (out.empty()) out.resize(bytes.size() + 1024);  // size overflowed the bound's arithmetic
  std::size_t out_size = out.size();
  const bool ok = BrotliEncoderCompress(quality, kBrotliWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) throw std::runtime_error("brotli encoder failed");
  out.resize(out_size);
  return out;
}

}  // namespace tovaren::sitepack
