// The hash behind the site table's perfect-hash index. The table builder and
// the running program must agree on it bit for bit, so it lives in one header
// that both compile.
//
// One pass over the key (seeded FNV-1a, 64 bits) followed by two cheap
// finalisers gives the three numbers of hash-and-displace: the bucket and the
// two slot components. No second pass over the key is ever made.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovaren::site {

struct KeyHash {
  std::uint64_t bucket_part;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
  // MurmurHash3's 64-bit finaliser: every input bit reaches every output bit.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(h ^ 0x9e3779b97f4a7c15ULL);
  return {a, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32)};
}

// Slot of a key in a table of `slots` entries, given its bucket's displacement.
constexpr std::uint32_t displaced_slot(const KeyHash& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t slots) {
  const std::uint64_t n = slots;
  const std::uint64_t f1 = h.f1 % n;
  const std::uint64_t f2 = h.f2 % n;
  return static_cast<std::uint32_t>((f1 + (static_cast<std::uint64_t>(d1) * f2) % n + d2) % n);
}

}  // namespace tovaren::site
