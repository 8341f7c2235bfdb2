// The hash behind the site table's perfect-hash index. The table builder and
// the running program must agree on it bit for bit, so it lives in one header
// that both compile.
//
// One pass over the key, eight bytes a step (an xxHash-style round with a
// seed), followed by two cheap finalisers, gives the two numbers of
// hash-and-displace: which bucket the key falls into, and what the bucket's
// displacement scatters into a slot. No second pass over the key is made and
// no division either (ranges are reduced by multiplication).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovaren::site {

struct KeyHash {
  std::uint64_t bucket_part;
  std::uint64_t slot_part;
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
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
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
    h = rotate_left(h ^ (load_le(p, 8) * kPrime2), 31) * kPrime1;
    p += 8;
    left -= 8;
  }
  if (left > 0) h = rotate_left(h ^ (load_le(p, left) * kPrime2), 31) * kPrime1;
  return {mix64(h), mix64(h ^ 0x9e3779b97f4a7c15ULL)};
}

// Maps a 32-bit value onto 0 .. n-1 by multiplication: no division.
constexpr std::uint32_t reduce(std::uint32_t x, std::uint32_t n) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * n) >> 32);
}

// Bucket of a key in an index of `buckets` buckets.
constexpr std::uint32_t bucket_of(const KeyHash& h, std::uint32_t buckets) {
  return reduce(static_cast<std::uint32_t>(h.bucket_part >> 32), buckets);
}

// Slot of a key in a table of `slots` entries, given its bucket's
// displacement: each displacement scatters the bucket's keys afresh.
constexpr std::uint32_t displaced_slot(const KeyHash& h, std::uint32_t displacement, std::uint32_t slots) {
  return reduce(static_cast<std::uint32_t>(mix64(h.slot_part + displacement * 0x9e3779b97f4a7c15ULL)), slots);
}

}  // namespace tovaren::site
