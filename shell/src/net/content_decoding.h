// Undoing the content codings of an answer's body (RFC 9110, 8.4) as its
// bytes arrive: gzip (and x-gzip), deflate, br, and identity, which changes
// nothing. A body is whole only when every coding's stream has reached its
// own end: bytes cut short inside a stream whose HTTP framing was complete
// do not decode.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "common/http.h"
#include "common/result.h"

namespace tovaren::net {

enum class Decoded {
  Ok,
  Undecodable,  // the bytes are not a stream of the coding, or end inside one
  Refused,      // the receiver of the decoded bytes refused them (a size limit)
};

// Where decoded bytes go, piece by piece.
class DecodedReceiver {
 public:
  // Anything but Ok stops decoding and is passed back to the feeder.
  virtual Decoded take(std::string_view bytes) = 0;

 protected:
  ~DecodedReceiver() = default;
};

// Decodes one body, fed its coded bytes in pieces as they arrive; the
// decoded bytes go to the receiver as soon as they are known, so nothing
// holds the coded body whole. Throws std::bad_alloc when memory runs out.
class ContentDecoder {
 public:
  virtual ~ContentDecoder() = default;
  virtual Decoded decode(std::string_view coded, DecodedReceiver& out) = 0;
  // The coded bytes have ended: Ok only when each coding's stream ended
  // there, with nothing after it that its format does not allow (a gzip
  // body may hold several whole members), or when no byte came at all.
  virtual Decoded finish(DecodedReceiver& out) = 0;
};

// The decoder for the codings that an answer's Content-Encoding headers list,
// in the order they were applied (every header of that name, each a comma
// separated list; names compared case-insensitively). None (a null pointer)
// when nothing is to be undone, as for identity. A coding this decoder does
// not know, or more codings than kMaxContentCodings, is a failure.
Result<std::unique_ptr<ContentDecoder>> content_decoder_for(const Headers& headers);

// More stacked codings than any server applies: each costs a decoder's
// state and window, so a longer list is refused rather than allocated.
inline constexpr std::size_t kMaxContentCodings = 5;

}  // namespace tovaren::net
