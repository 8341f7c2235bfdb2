// Bodies in the content codings a server may send, made with the same
// libraries a server's compressor uses; an unfinished one is flushed so that
// all of it decodes, but lacks what ends its stream.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovaren::testing {

// `plain` deflated in the wrapper that `window_bits` picks (31: gzip, 15:
// zlib, -15: none); unfinished: without the final block and trailer.
inline std::string deflated(const std::string& plain, int window_bits, bool finished = true) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  std::string out;
  std::vector<char> chunk(65536);
  int status = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    status = deflate(&z, finished ? Z_FINISH : Z_SYNC_FLUSH);
    out.append(chunk.data(), chunk.size() - z.avail_out);
  } while (finished ? status == Z_OK : z.avail_out == 0);
  EXPECT_EQ(status, finished ? Z_STREAM_END : Z_OK);
  deflateEnd(&z);
  return out;
}

// `plain` in brotli meta-blocks; unfinished: each flushed, without the last
// meta-block that ends the stream.
inline std::string brotli(const std::string& plain, bool finished = true) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t avail_in = plain.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
  const auto op = finished ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_FLUSH;
  std::string out;
  do {
    std::size_t avail_out = 0;
    EXPECT_TRUE(BrotliEncoderCompressStream(state, op, &avail_in, &next_in, &avail_out, nullptr, nullptr));
    std::size_t size = 0;
    const std::uint8_t* bytes = BrotliEncoderTakeOutput(state, &size);
    out.append(reinterpret_cast<const char*>(bytes), size);
  } while (avail_in > 0 || BrotliEncoderHasMoreOutput(state) || (finished && !BrotliEncoderIsFinished(state)));
  BrotliEncoderDestroyInstance(state);
  return out;
}

}  // namespace tovaren::testing
