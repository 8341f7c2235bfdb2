// A host as the URL Standard defines it
// (https://url.spec.whatwg.org/#concept-host): a domain, an opaque host or
// the empty host, all of which are text, or an IPv4 or IPv6 address. Only
// the host parser makes one from text (host.cpp); a URL keeps at most one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/result.h"

namespace tovaren::url {

class Host {
 public:
  // https://url.spec.whatwg.org/#concept-ipv4
  using IPv4Address = std::uint32_t;
  // https://url.spec.whatwg.org/#concept-ipv6: eight pieces, most significant first.
  using IPv6Address = std::array<std::uint16_t, 8>;

  // The empty host.
  Host() = default;

  // The host parser: https://url.spec.whatwg.org/#concept-host-parser.
  // `is_opaque` is the standard's "is not special". A failure carries a
  // short reason (for example "invalid host: forbidden code point").
  static Result<Host> parse(std::string_view input, bool is_opaque);

  // The host serializer: https://url.spec.whatwg.org/#concept-host-serializer
  std::string serialize() const;

 private:
  // A domain, an opaque host or the empty host ("") is its text.
  using Value = std::variant<std::string, IPv4Address, IPv6Address>;
  explicit Host(Value value) : value_(std::move(value)) {}

  Value value_;
};

}  // namespace tovaren::url
