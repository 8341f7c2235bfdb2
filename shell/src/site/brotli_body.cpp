#include "site/brotli_body.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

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

// A ring buffer this small comes from the heap's free lists rather than
// fresh pages.
constexpr std::size_t kSmallBlock = 64 * 1024;

// The length of the stream's first meta-block when it is also its last, read
// from the stream header (RFC 7932, 9.1 and 9.2): the window size in 1, 4 or
// 7 bits, then ISLAST, ISLASTEMPTY, MNIBBLES and MLEN - 1, least significant
// bit first. None for a stream of several meta-blocks or a metadata block.
std::optional<std::size_t> single_meta_block_length(std::string_view stream) {
  const std::size_t header_bytes = std::min<std::size_t>(stream.size(), 8);
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < header_bytes; ++i) bits |= std::uint64_t{static_cast<unsigned char>(stream[i])} << (8 * i);
  std::size_t at = (bits & 1U) == 0 ? 1 : ((bits >> 1U) & 7U) != 0 ? 4 : 7;
  auto take = [&](std::size_t n) {
    const std::uint64_t value = (bits >> at) & ((std::uint64_t{1} << n) - 1);
    at += n;
    return value;
  };
  if (take(1) == 0) return std::nullopt;  // ISLAST
  if (take(1) != 0) return at <= header_bytes * 8 ? std::optional<std::size_t>(0) : std::nullopt;  // ISLASTEMPTY
  const std::uint64_t nibbles = take(2);
  if (nibbles == 3) return std::nullopt;  // metadata
  const std::size_t length = take(4 * (4 + nibbles)) + 1;
  if (at > header_bytes * 8) return std::nullopt;
  return length;
}

}  // namespace

std::optional<std::string> decompress_body(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  // One ring buffer of the window's size instead of one that is enlarged as
  // the stream proves longer: each enlargement is a fresh allocation whose
  // pages fault in again, which doubled the cost of the largest files.
  // Only a stream that is one small meta-block (most pages of the site) is
  // left to the decoder, which sizes its ring buffer once to that block
  // instead of taking the 4 MiB window for a page of a few kilobytes.
  const auto single_block = single_meta_block_length(compressed);
  if (!single_block || *single_block > kSmallBlock)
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
