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

// Grows the buffer to what the whole body will likely decode to, judged by
// the output so far per byte of input read, so that a large file is copied
// once or twice on its way instead of at every doubling.
void grow(std::string& out, std::size_t adding, std::size_t input_read, std::size_t input_total) {
  const std::size_t needed = out.size() + adding;
  std::size_t target = std::max(needed, out.capacity() * 2);
  if (input_read > 0) {
    const double projected = static_cast<double>(needed) * static_cast<double>(input_total) / static_cast<double>(input_read);
    if (projected < static_cast<double>(out.max_size() / 2)) {
      target = std::max(needed, static_cast<std::size_t>(projected * 1.0625) + kWorkingBufferSize);
    }
  }
  out.reserve(target);
}

// Whether the stream's first meta-block is also its last (RFC 7932, 9.1 and
// 9.2): the window size is written in 1, 4 or 7 bits of the first byte and
// ISLAST is the bit after it.
bool first_meta_block_is_last(std::string_view stream) {
  if (stream.empty()) return false;
  const unsigned first = static_cast<unsigned char>(stream.front());
  const unsigned window_bits_length = (first & 1U) == 0 ? 1 : ((first >> 1U) & 7U) != 0 ? 4 : 7;
  return ((first >> window_bits_length) & 1U) != 0;
}

}  // namespace

std::optional<std::string> decompress_body(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  // A stream of several meta-blocks gets one ring buffer of the window's
  // size instead of one that is enlarged as the stream proves longer: each
  // enlargement is a fresh allocation whose pages fault in again, which
  // doubled the cost of the largest files. A stream of one meta-block (every
  // page of the site but the largest files) is sized once to that block by
  // the decoder itself, instead of a window of 4 MiB for a page of a few.
  if (!first_meta_block_is_last(compressed))
    BrotliDecoderSetParameter(decoder.get(), BROTLI_DECODER_PARAM_DISABLE_RING_BUFFER_REALLOCATION, 1);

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
    const std::size_t produced = out_buffer.size() - available_out;
    if (out.size() + produced > out.capacity()) grow(out, produced, consumed - available_in, compressed.size());
    out.append(reinterpret_cast<const char*>(out_buffer.data()), produced);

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
