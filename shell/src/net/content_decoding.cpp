#include "net/content_decoding.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace tovaren::net {
namespace {

// Decoded bytes are handed on in pieces of this size, so a decoder holds no
// more than one piece of its output at a time.
constexpr std::size_t kPieceSize = 32 * 1024;

// gzip (RFC 1952) and HTTP's deflate, which is the zlib format (RFC 1950);
// a raw deflate stream (RFC 1951) without the zlib wrapper, as some servers
// send for deflate, is taken too.
class ZlibDecoder final : public ContentDecoder {
 public:
  enum class Format { Gzip, Deflate };
  explicit ZlibDecoder(Format format) : format_(format) {
    if (format_ == Format::Gzip) start(15 + 16);
  }
  ~ZlibDecoder() override {
    if (started_) inflateEnd(&z_);
  }
  ZlibDecoder(const ZlibDecoder&) = delete;
  ZlibDecoder& operator=(const ZlibDecoder&) = delete;

  Decoded decode(std::string_view coded, DecodedReceiver& out) override {
    auto* next = reinterpret_cast<const unsigned char*>(coded.data());
    std::size_t left = coded.size();
    if (!started_) {
      // The wrapper is told by the first two bytes: a valid zlib header
      // (method 8, a window of at most 32 KiB, a check that divides by 31)
      // can only begin a raw stream whose first block is a stored one with
      // a padding bit set, which no compressor writes.
      while (left > 0 && sniffed_ < sniff_.size()) {
        sniff_[sniffed_++] = *next++;
        --left;
      }
      if (sniffed_ < sniff_.size()) return Decoded::Ok;
      const unsigned cmf = sniff_[0];
      const unsigned flg = sniff_[1];
      const bool zlib_header = (cmf & 0x0fU) == Z_DEFLATED && (cmf >> 4U) <= 7 && ((cmf << 8U) | flg) % 31 == 0;
      start(zlib_header ? 15 : -15);
      if (Decoded d = inflate_from(sniff_.data(), sniff_.size(), out); d != Decoded::Ok) return d;
    }
    return inflate_from(next, left, out);
  }

  Decoded finish(DecodedReceiver&) override { return started_ && ended_ ? Decoded::Ok : Decoded::Undecodable; }

 private:
  void start(int window_bits) {
    if (inflateInit2(&z_, window_bits) != Z_OK) throw std::bad_alloc();
    started_ = true;
  }

  Decoded inflate_from(const unsigned char* next, std::size_t left, DecodedReceiver& out) {
    while (left > 0) {
      if (ended_) {
        // A gzip body may be several members one after another (RFC 1952,
        // 2.2), each a whole stream; after a zlib or raw deflate stream
        // nothing may follow.
        if (format_ != Format::Gzip || inflateReset(&z_) != Z_OK) return Decoded::Undecodable;
        ended_ = false;
      }
      const auto given = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
      z_.next_in = const_cast<unsigned char*>(next);  // zlib's input is const in all but name
      z_.avail_in = given;
      do {
        z_.next_out = piece_.data();
        z_.avail_out = static_cast<uInt>(piece_.size());
        const int status = inflate(&z_, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        // Z_BUF_ERROR: no progress was possible, as all input is used.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return Decoded::Undecodable;
        const std::size_t produced = piece_.size() - z_.avail_out;
        if (produced > 0) {
          if (Decoded d = out.take({reinterpret_cast<const char*>(piece_.data()), produced}); d != Decoded::Ok)
            return d;
        }
        if (status == Z_STREAM_END) {
          ended_ = true;
          break;
        }
        if (status == Z_BUF_ERROR) break;
      } while (z_.avail_in > 0 || z_.avail_out == 0);
      const std::size_t used = given - z_.avail_in;
      // inflate takes input whenever it has room to write; were it ever to
      // take none, the bytes could not be decoded.
      if (used == 0 && !ended_) return Decoded::Undecodable;
      next += used;
      left -= used;
    }
    return Decoded::Ok;
  }

  const Format format_;
  z_stream z_{};
  bool started_ = false;
  bool ended_ = false;  // the last stream fed has reached its end
  std::array<unsigned char, 2> sniff_{};
  std::size_t sniffed_ = 0;
  std::array<unsigned char, kPieceSize> piece_{};
};

// br (RFC 7932).
class BrotliDecoder final : public ContentDecoder {
 public:
  BrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (!state_) throw std::bad_alloc();
  }

  Decoded decode(std::string_view coded, DecodedReceiver& out) override {
    if (coded.empty()) return Decoded::Ok;
    // Nothing may follow the last meta-block.
    if (ended_) return Decoded::Undecodable;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(coded.data());
    std::size_t avail_in = coded.size();
    for (;;) {
      std::uint8_t* next_out = piece_.data();
      std::size_t avail_out = piece_.size();
      const BrotliDecoderResult result =
          BrotliDecoderDecompressStream(state_.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      if (const std::size_t produced = piece_.size() - avail_out; produced > 0) {
        if (Decoded d = out.take({reinterpret_cast<const char*>(piece_.data()), produced}); d != Decoded::Ok) return d;
      }
      switch (result) {
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
          continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          return Decoded::Ok;
        case BROTLI_DECODER_RESULT_SUCCESS:
          ended_ = true;
          return avail_in == 0 ? Decoded::Ok : Decoded::Undecodable;
        case BROTLI_DECODER_RESULT_ERROR:
          break;
      }
      const BrotliDecoderErrorCode error = BrotliDecoderGetErrorCode(state_.get());
      if (error <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES && error >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES)
        throw std::bad_alloc();
      return Decoded::Undecodable;
    }
  }

  Decoded finish(DecodedReceiver&) override { return ended_ ? Decoded::Ok : Decoded::Undecodable; }

 private:
  struct StateDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
  };
  std::unique_ptr<BrotliDecoderState, StateDeleter> state_;
  bool ended_ = false;
  std::array<std::uint8_t, kPieceSize> piece_{};
};

// The codings of one body, undone last-applied first: each decoder's output
// is the next one's input.
class CodingChain final : public ContentDecoder {
 public:
  // `decoders` in the order of undoing, at least one.
  explicit CodingChain(std::vector<std::unique_ptr<ContentDecoder>> decoders)
      : decoders_(std::move(decoders)), links_(decoders_.size() - 1) {
    for (std::size_t i = 0; i < links_.size(); ++i) {
      links_[i].next = decoders_[i + 1].get();
      if (i + 1 < links_.size()) links_[i].after = &links_[i + 1];
    }
  }

  Decoded decode(std::string_view coded, DecodedReceiver& out) override {
    if (coded.empty()) return Decoded::Ok;
    any_input_ = true;
    connect(out);
    return decoders_.front()->decode(coded, receiver_of(0, out));
  }

  // A body with no bytes at all carries no coded stream to check: it is
  // the empty body, as a server that labels every answer sends it.
  Decoded finish(DecodedReceiver& out) override {
    if (!any_input_) return Decoded::Ok;
    connect(out);
    for (std::size_t i = 0; i < decoders_.size(); ++i)
      if (Decoded d = decoders_[i]->finish(receiver_of(i, out)); d != Decoded::Ok) return d;
    return Decoded::Ok;
  }

 private:
  struct Link final : DecodedReceiver {
    ContentDecoder* next = nullptr;
    DecodedReceiver* after = nullptr;
    Decoded take(std::string_view bytes) override { return next->decode(bytes, *after); }
  };

  void connect(DecodedReceiver& out) {
    if (!links_.empty()) links_.back().after = &out;
  }
  DecodedReceiver& receiver_of(std::size_t i, DecodedReceiver& out) {
    return i < links_.size() ? static_cast<DecodedReceiver&>(links_[i]) : out;
  }

  std::vector<std::unique_ptr<ContentDecoder>> decoders_;
  std::vector<Link> links_;
  bool any_input_ = false;
};

// The decoder of one coding; none for identity; a failure for a name that
// is not a coding this client undoes.
Result<std::unique_ptr<ContentDecoder>> decoder_named(std::string_view name) {
  using R = Result<std::unique_ptr<ContentDecoder>>;
  if (equals_ignoring_ascii_case(name, "gzip") || equals_ignoring_ascii_case(name, "x-gzip"))
    return R(std::make_unique<ZlibDecoder>(ZlibDecoder::Format::Gzip));
  if (equals_ignoring_ascii_case(name, "deflate")) return R(std::make_unique<ZlibDecoder>(ZlibDecoder::Format::Deflate));
  if (equals_ignoring_ascii_case(name, "br")) return R(std::make_unique<BrotliDecoder>());
  if (equals_ignoring_ascii_case(name, "identity")) return R(nullptr);
  return R::failure("unknown content coding: " + std::string(name.substr(0, 64)));
}

}  // namespace

Result<std::unique_ptr<ContentDecoder>> content_decoder_for(const Headers& headers) {
  using R = Result<std::unique_ptr<ContentDecoder>>;
  std::vector<std::unique_ptr<ContentDecoder>> applied;
  for (const auto& header : headers) {
    if (!equals_ignoring_ascii_case(header.name, "Content-Encoding")) continue;
    std::string_view rest = header.value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      // RFC 9110's list syntax allows empty elements; they name nothing.
      if (const std::string_view name = trim_space_and_tab(rest.substr(0, comma)); !name.empty()) {
        auto decoder = decoder_named(name);
        if (!decoder) return R::failure(decoder.error());
        if (*decoder) {
          if (applied.size() == kMaxContentCodings) return R::failure("too many content codings");
          applied.push_back(std::move(*decoder));
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (applied.empty()) return R(nullptr);
  std::reverse(applied.begin(), applied.end());
  return R(std::make_unique<CodingChain>(std::move(applied)));
}

}  // namespace tovaren::net
