// Undoing content codings, fed the way a body arrives: whole, and one byte
// at a time.
#include "net/content_decoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/content_coding.h"

namespace tovaren::net {
namespace {

using tovaren::testing::brotli;
using tovaren::testing::deflated;

// The three wrappers differ only in the number passed to deflated; the cases use them as gzip,
// zlib-format and raw deflate bodies.
std::string gzip(const std::string& plain) { return deflated(plain, 31); }
std::string zlib(const std::string& plain) { return deflated(plain, 15); }
std::string raw(const std::string& plain) { return deflated(plain, -15); }

// n must be at most s.size().
std::string without_last(std::string s, std::size_t n) { return s.substr(0, s.size() - n); }

// Collects what is decoded, refusing what would go past `limit`; counts
// every byte offered.
struct Collected final : DecodedReceiver {
  std::string bytes;
  // SIZE_MAX means no limit in practice.
  std::size_t limit = SIZE_MAX;
  // Counts refused bytes too, so a test can see how much was offered after a refusal.
  std::size_t offered = 0;
  Decoded take(std::string_view more) override {
    offered += more.size();
    // Comparing with the room left avoids the overflow of bytes.size() + more.size() when limit is
    // SIZE_MAX. For example, with a limit of 1 MiB and 1 MiB already held, any non-empty piece is
    // refused.
    if (more.size() > limit - bytes.size()) return Decoded::Refused;
    bytes.append(more);
    return Decoded::Ok;
  }
};

// Decodes `coded` under the codings `headers` list, fed in pieces of
// `piece` bytes, then finished.
Decoded decode(const Headers& headers, const std::string& coded, std::size_t piece, Collected& out) {
  auto decoder = content_decoder_for(headers);
  EXPECT_TRUE(decoder.ok()) << decoder.error();
  // A decoder that cannot be built is reported as a test failure and counts as Undecodable.
  if (!decoder.ok()) return Decoded::Undecodable;
  // A null decoder means there is nothing to undo, so the body passes through unchanged.
  if (!*decoder) {
    out.bytes = coded;
    return Decoded::Ok;
  }
  // With piece = coded.size() + 1 the loop runs once. An empty body skips it and goes straight to
  // finish, which "gzip, nothing at all" expects to give Ok with no bytes.
  for (std::size_t at = 0; at < coded.size(); at += piece)
    if (Decoded d = (*decoder)->decode(std::string_view(coded).substr(at, piece), out); d != Decoded::Ok) return d;
  // Only finish can tell a stream that was cut short from one that is still arriving.
  return (*decoder)->finish(out);
}

Headers coded_as(const char* codings) { return {{"Content-Encoding", codings}}; }

// The default plain text for cases. It contains repeats and multibyte characters.
const std::string kText = R"({"user":{"name":"张三"},"list":[1,2,3,1,2,3,1,2,3]})";
// Longer than one piece of a decoder's output, and not all alike.
std::string long_text() {
  std::string s;
  // i * 7919 % 100003 spreads the values. For example, i = 1 gives "7919," and i = 13 gives 102947
  // % 100003 = 2944. The loop stops at 300000 bytes.
  for (int i = 0; s.size() < 300000; ++i) s += std::to_string(i * 7919 % 100003) + ",";
  return s;
}

struct Case {
  const char* name;
  Headers headers;
  std::string coded;
  // With decodes false, plain is not read.
  bool decodes;  // to `plain`; else Undecodable
  std::string plain = kText;
};

// Every case is fed in pieces of 1 and 7 bytes and as a whole, and all three must agree.
TEST(ContentDecoding, WholeStreamsDecodeAndCutOrTrailedOnesDoNot) {
  const std::string text = kText;
  const std::string big = long_text();
  const std::vector<Case> cases = {
      {"gzip", coded_as("gzip"), gzip(text), true},
      {"x-gzip in capitals", coded_as("X-GZIP"), gzip(text), true},
      {"deflate, zlib format", coded_as("deflate"), zlib(text), true},
      {"deflate, raw", coded_as("deflate"), raw(text), true},
      {"br", coded_as("br"), brotli(text), true},
      {"br, long", coded_as("br"), brotli(big), true, big},
      {"gzip, long", coded_as("gzip"), gzip(big), true, big},
      {"raw deflate, long", coded_as("deflate"), raw(big), true, big},
      {"gzip then br, in one header", coded_as(" gzip ,br"), brotli(gzip(text)), true},
      {"gzip then br, in two headers", {{"Content-Encoding", "gzip"}, {"content-encoding", "br"}},
       brotli(gzip(text)), true},
      {"br then deflate", coded_as("br, deflate"), zlib(brotli(text)), true},
      {"identity around gzip", coded_as("identity, gzip,, IDENTITY"), gzip(text), true},
      {"identity alone", coded_as("identity"), text, true},
      {"two gzip members", coded_as("gzip"), gzip(text.substr(0, 9)) + gzip(text.substr(9)), true},
      {"gzip, nothing at all", coded_as("gzip"), "", true, ""},
      {"gzip of nothing", coded_as("gzip"), gzip(""), true, ""},
      {"br of nothing", coded_as("br"), brotli(""), true, ""},
      // Cut short.
      {"gzip cut in its header", coded_as("gzip"), gzip(text).substr(0, 3), false},
      {"gzip cut in its data", coded_as("gzip"), without_last(gzip(text), 12), false},
      {"gzip cut before its trailer", coded_as("gzip"), without_last(gzip(text), 8), false},
      {"gzip without its last byte", coded_as("gzip"), without_last(gzip(text), 1), false},
      {"gzip flushed, never finished", coded_as("gzip"), deflated(text, 31, false), false},
      {"gzip, second member cut", coded_as("gzip"), gzip(text) + gzip(text).substr(0, 11), false},
      {"zlib without its end", coded_as("deflate"), without_last(zlib(text), 4), false},
      {"deflate of one byte", coded_as("deflate"), zlib(text).substr(0, 1), false},
      {"raw deflate flushed, never finished", coded_as("deflate"), deflated(text, -15, false), false},
      {"br cut", coded_as("br"), without_last(brotli(text), 1), false},
      {"br without its last meta-block", coded_as("br"), brotli(text, false), false},
      {"br, long, cut", coded_as("br"), without_last(brotli(big), 100), false},
      {"gzip then br, the gzip cut", coded_as("gzip, br"), brotli(without_last(gzip(text), 8)), false},
      {"gzip then br, the br cut", coded_as("gzip, br"), without_last(brotli(gzip(text)), 1), false},
      // Bytes the format does not allow after a stream's end.
      {"gzip, then garbage", coded_as("gzip"), gzip(text) + "garbage", false},
      {"gzip, then zeros", coded_as("gzip"), gzip(text) + std::string(4, '\0'), false},
      {"zlib, then a second stream", coded_as("deflate"), zlib(text) + zlib(text), false},
      {"raw deflate, then garbage", coded_as("deflate"), raw(text) + "x", false},
      {"br, then garbage", coded_as("br"), brotli(text) + "x", false},
      {"br, then a second stream", coded_as("br"), brotli(text) + brotli(text), false},
      // Not the coding named.
      {"br that is gzip", coded_as("br"), gzip(text), false},
      {"gzip that is zlib", coded_as("gzip"), zlib(text), false},
      {"gzip that is text", coded_as("gzip"), text, false},
      {"gzip then br, undone the wrong way", coded_as("br, gzip"), brotli(gzip(text)), false},
  };
  for (const Case& c : cases) {
    // c.coded.size() + 1 makes a single piece even for an empty body.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.coded.size() + 1}) {
      Collected out;
      const Decoded d = decode(c.headers, c.coded, piece, out);
      if (c.decodes) {
        EXPECT_EQ(d, Decoded::Ok) << c.name << ", pieces of " << piece;
        // EXPECT_TRUE on == instead of EXPECT_EQ, so a mismatch on the 300000-byte texts prints
        // only the size.
        EXPECT_TRUE(out.bytes == c.plain) << c.name << ", pieces of " << piece << ": " << out.bytes.size() << " bytes";
      } else {
        // Cut streams, trailing bytes and wrong codings must all give Undecodable, never Refused
        // or Ok.
        EXPECT_EQ(d, Decoded::Undecodable) << c.name << ", pieces of " << piece;
      }
    }
  }
}

TEST(ContentDecoding, UnknownOrTooManyCodingsAreRefused) {
  // Refused here: unknown names, compress, zstd, a parameter, and six real codings.
  for (const char* codings : {"x-unknown", "gzip, x-unknown", "compress", "zstd", "gzip;q=1", "gzip, br, gzip, br, gzip, br"}) {
    auto decoder = content_decoder_for(coded_as(codings));
    EXPECT_FALSE(decoder.ok()) << codings;
  }
  // "identity" is not counted, so only five codings are undone, and five are allowed.
  auto five = content_decoder_for(coded_as("gzip, br, gzip, br, gzip, identity"));
  EXPECT_TRUE(five.ok() && *five) << "five codings are undone";
  // Other headers are ignored; identity with surrounding spaces gives a null decoder.
  auto none = content_decoder_for({{"Content-Type", "application/json"}, {"Content-Encoding", " identity "}});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none) << "nothing to undo";
}

// A body that decodes to far more than its receiver takes stops as soon as
// the receiver refuses, not after decoding the rest.
TEST(ContentDecoding, DecodingStopsWhereTheReceiverRefuses) {
  // 64 MiB of zeros codes to a small body that expands far past the 1 MiB limit.
  const std::string zeros(std::size_t{64} << 20, '\0');
  for (const auto& [codings, coded] : {std::pair<const char*, std::string>{"gzip", gzip(zeros)},
                                       {"br", brotli(zeros)},
                                       {"gzip, br", brotli(gzip(zeros))}}) {
    auto decoder = content_decoder_for(coded_as(codings));
    ASSERT_TRUE(decoder.ok() && *decoder);
    Collected out;
    out.limit = std::size_t{1} << 20;
    // The whole body goes in one decode call, so the stop must happen inside that call.
    Decoded d = (*decoder)->decode(coded, out);
    EXPECT_EQ(d, Decoded::Refused) << codings;
    EXPECT_EQ(out.bytes.size(), out.limit) << codings;
    // At most 64 KiB past the limit may be offered before decoding stops.
    EXPECT_LE(out.offered, out.limit + (std::size_t{64} << 10)) << codings << ": decoding went on past the refusal";
  }
}

}  // namespace
}  // namespace tovaren::net
