#include "site/brotli_body.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tovaren::site {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

constexpr std::size_t kWorkingBufferSize = 4096;

}  // namespace

std::optional<std::string> decompress_body(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::string out;
  // Most bodies grow by a factor of three or so; starting at the compressed
  // length keeps the number of regrowths small without guessing.
  out.reserve(compressed.size());

  std::array<std::uint8_t, kWorkingBufferSize> in_buffer;
  std::array<std::uint8_t, kWorkingBufferSize> out_buffer;
  std::size_t consumed = 0;  // bytes of `compressed` moved into in_buffer so far

  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_buffer.data();
  for (;;) {
    if (available_in == 0 && consumed < compressed.size()) {
      const std::size_t n = std::min(kWorkingBufferSize, compressed.size() - consumed);
      std::memcpy(in_buffer.data(), compressed.data() + consumed, n);
      consumed += n;
      available_in = n;
      next_in = in_buffer.data();
    }
    std::size_t available_out = out_buffer.size();
    std::uint8_t* next_out = out_buffer.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(out_buffer.data()), out_buffer.size() - available_out);

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Anything after the end of the stream means the body is not what
        // the build stored.
        if (available_in != 0 || consumed != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == compressed.size()) return std::nullopt;  // stream ends early
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace tovaren::site
