// How large an update may be. A signed archive is trusted to come from us, not
// to be small: a build fault or a stolen key must not be able to fill the
// memory or the disk, so every size is checked before it is reached.
#pragma once

#include <cstdint>

namespace tovaren::updates {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// The archive as downloaded, held in memory: refused while it arrives.
inline constexpr std::uint64_t kMaxArchiveBytes = 256 * kMiB;
// The unpacked bundle: the bytes of its files and the number of its entries.
inline constexpr std::uint64_t kMaxUnpackedBytes = 512 * kMiB;
inline constexpr std::uint64_t kMaxUnpackedEntries = 20000;

struct UpdateLimits {
  std::uint64_t archive_bytes = kMaxArchiveBytes;
  std::uint64_t unpacked_bytes = kMaxUnpackedBytes;
  std::uint64_t unpacked_entries = kMaxUnpackedEntries;
};

}  // namespace tovaren::updates
