// A coded body as a server may send it: the first byte picks the codings of
// its Content-Encoding, the second how large the pieces are in which the
// rest arrives. However the bytes come, the decoder ends with the same
// answer and the same decoded bytes, and never hands on past its receiver's
// limit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/content_decoding.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::array<const char*, 8> kCodings = {"gzip", "deflate", "br", "gzip, br", "br, deflate", "identity, gzip",
                                                 "deflate, gzip", "br, br"};
constexpr std::size_t kLimit = std::size_t{4} << 20;

struct Collected final : tovaren::net::DecodedReceiver {
  std::string bytes;
  tovaren::net::Decoded take(std::string_view more) override {
    if (more.size() > kLimit - bytes.size()) return tovaren::net::Decoded::Refused;
    bytes.append(more);
    return tovaren::net::Decoded::Ok;
  }
};

tovaren::net::Decoded decode(const char* codings, std::string_view coded, std::size_t piece, Collected& out) {
  auto decoder = tovaren::net::content_decoder_for({{"Content-Encoding", codings}});
  check(decoder.ok() && *decoder);
  for (std::size_t at = 0; at < coded.size(); at += piece)
    if (auto d = (*decoder)->decode(coded.substr(at, piece), out); d != tovaren::net::Decoded::Ok) return d;
  return (*decoder)->finish(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const char* codings = kCodings[data[0] % kCodings.size()];
  const std::size_t piece = std::size_t{data[1]} + 1;
  const std::string_view coded(reinterpret_cast<const char*>(data) + 2, size - 2);

  Collected whole;
  const auto whole_result = decode(codings, coded, coded.size() + 1, whole);
  Collected pieces;
  const auto pieces_result = decode(codings, coded, piece, pieces);
  check(whole.bytes.size() <= kLimit && pieces.bytes.size() <= kLimit);
  check(whole_result == pieces_result);
  if (whole_result == tovaren::net::Decoded::Ok) check(whole.bytes == pieces.bytes);
  return 0;
}
