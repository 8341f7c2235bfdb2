// Stored streams of the site table, as the decoder meets them: any bytes as
// one brotli stream. A stream that declares a large window makes the decoder
// take window-sized buffers, which is costly under the address sanitizer; on
// its own here, that cost does not starve the request and body checks of the
// site fuzzer.
#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "site/brotli_body.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Decodes whole or not at all.
  const auto decoded = tovaren::site::decompress_body(input);
  if (!decoded) return 0;
  check(input.empty() || !tovaren::site::decompress_body(input.substr(0, input.size() - 1)).has_value());
  // The same bytes as the library's own one-call decoder gives, no more.
  auto expected = std::make_unique<std::uint8_t[]>(decoded->size() + 1);
  std::size_t expected_size = decoded->size() + 1;
  check(BrotliDecoderDecompress(size, data, &expected_size, expected.get()) == BROTLI_DECODER_RESULT_SUCCESS);
  check(std::string_view(reinterpret_cast<const char*>(expected.get()), expected_size) == *decoded);
  return 0;
}
