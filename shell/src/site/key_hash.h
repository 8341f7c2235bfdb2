// The hash behind the site table's perfect-hash index. The table builder and
// the running program must agree on it bit for bit, so it lives in one header
// that both compile.
//
// One pass over the key, eight bytes a step (an xxHash-style round with a
// seed), followed by two cheap finalisers gives the three numbers of
// hash-and-displace: the bucket and the two slot components. No second pass
// over the key is ever made.
#pragma once

#include <cstddef>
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

// Little-endian, whatever the machine, so that a table built on one kind of
// machine reads the same on another.
inline std::uint64_t load_le(const char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return word;
}

inline std::uint64_t rotate_left(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87ULL;
  constexpr std::uint64_t kPrime2 = 0xc2b2ae3d27d4eb4fULL;
  std::uint64_t h = mix64(seed) ^ (key.size() * kPrime1);
  const char* p = key.data();
  std::size_t left = key.size();
  // Eight bytes at a time: keys are short paths, and a byte-wise hash would
  // cost more than the rest of the lookup together.
  while (left >= 8) {
    const std::uint64_t word = load_le(p, 8);
    h = rotate_left(h ^ (word * kPrime2), 31) * kPrime1;
    p += 8;
    left -= 8;
  }
  if (left > 0) {
    const std::uint64_t word = load_le(p, left);
    h = rotate_left(h ^ (word * kPrime2), 31) * kPrime1;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(h ^ 0x9e3779b97f4a7c15ULL);
  return {a, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32)};
}

// Bucket of a key in an index of `buckets` buckets.
constexpr std::uint32_t bucket_of(const KeyHash& h, std::uint32_t buckets) {
  return static_cast<std::uint32_t>(h.bucket_part >> 32) % buckets;
}

// Slot of a key in a table of `slots` entries, given its bucket's displacement.
constexpr std::uint32_t displaced_slot(const KeyHash& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t slots) {
  const std::uint64_t n = slots;
  const std::uint64_t f1 = h.f1 % slots;
  const std::uint64_t f2 = h.f2 % slots;
  return static_cast<std::uint32_t>((f1 + d1 * f2 + d2) % n);
}

}  // namespace tovaren::site
