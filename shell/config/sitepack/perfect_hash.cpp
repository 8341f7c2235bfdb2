#include "perfect_hash.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "site/key_hash.h"

namespace tovaren::sitepack {
namespace {

constexpr std::uint32_t kKeysPerBucket = 4;
constexpr std::uint64_t kMaxSeeds = 64;
// Past this many multipliers a bucket is taken as hopeless for this seed.
constexpr std::uint32_t kMaxMultipliers = 256;

std::optional<PerfectHashIndex> try_seed(const std::vector<std::string>& keys, std::uint64_t seed) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t bucket_count = std::max<std::uint32_t>(1, (n + kKeysPerBucket - 1) / kKeysPerBucket);

  std::vector<site::KeyHash> hashes;
  hashes.reserve(n);
  std::vector<std::vector<std::uint32_t>> members(bucket_count);
  for (std::uint32_t i = 0; i < n; ++i) {
    hashes.push_back(site::hash_key(keys[i], seed));
    members[site::bucket_of(hashes.back(), bucket_count)].push_back(i);
  }

  std::vector<std::uint32_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return members[a].size() > members[b].size(); });

  PerfectHashIndex index;
  index.seed = seed;
  index.buckets.assign(bucket_count, {0, 0});
  index.slot_of_key.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::uint32_t> slots;

  for (std::uint32_t b : order) {
    const auto& keys_here = members[b];
    if (keys_here.empty()) break;  // sorted by size: the rest are empty too
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < std::min(n, kMaxMultipliers) && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        bool fits = true;
        for (std::uint32_t k : keys_here) {
          const std::uint32_t s = site::displaced_slot(hashes[k], d1, d2, n);
          if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(s);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < keys_here.size(); ++j) {
          taken[slots[j]] = true;
          index.slot_of_key[keys_here[j]] = slots[j];
        }
        index.buckets[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;  // two keys of the bucket cannot be told apart
  }
  return index;
}

}  // namespace

PerfectHashIndex build_perfect_hash(const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  for (std::uint64_t seed = 0; seed < kMaxSeeds; ++seed) {
    if (auto index = try_seed(keys, seed)) return std::move(*index);
  }
  throw std::runtime_error("no perfect hash found for the site's keys");
}

}  // namespace tovaren::sitepack
