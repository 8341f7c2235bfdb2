/*
 * Builds a hash-and-displace index. For one seed, each key's hash picks one of about n/4 buckets;
 * buckets are placed largest first, and each bucket searches displacements until all its keys map
 * to distinct free slots among n. A seed that leaves some bucket unplaced is dropped and the next
 * is tried, up to 64 seeds. The result holds the seed, one displacement per bucket and the slot of
 * each key in the order given.
 */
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

std::optional<PerfectHashIndex> try_seed(const std::vector<std::string>& keys, std::uint64_t seed) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  // Rounds up: for example 10 keys give (10 + 3) / 4 = 3 buckets.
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
  // The sort is stable, so buckets of equal size keep index order and the same keys and seed
  // always give the same index.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return members[a].size() > members[b].size(); });

  PerfectHashIndex index;
  index.seed = seed;
  // Empty buckets are never reached by the loop below and keep displacement 0.
  index.buckets.assign(bucket_count, {0});
  index.slot_of_key.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::uint32_t> slots;

  for (std::uint32_t b : order) {
    const auto& keys_here = members[b];
    if (keys_here.empty()) break;  // sorted by size: the rest are empty too
    // The last buckets meet a nearly full table: a free slot takes about
    // n tries to hit. Far past that, two keys of the bucket hash alike.
    const std::uint64_t max_tries = 64ULL * n + 1024;
    bool placed = false;
    for (std::uint64_t d = 0; d < max_tries && !placed; ++d) {
      const auto displacement = static_cast<std::uint32_t>(d);
      slots.clear();
      bool fits = true;
      for (std::uint32_t k : keys_here) {
        const std::uint32_t s = site::displaced_slot(hashes[k], displacement, n);
        // A slot is refused when an earlier bucket holds it, or when another key of this same
        // bucket already chose it in this try.
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          fits = false;
          break;
        }
        slots.push_back(s);
      }
      if (!fits) continue;
      // Slots are committed only once the whole bucket fits, so a failed try leaves taken
      // untouched.
      for (std::size_t j = 0; j < keys_here.size(); ++j) {
        taken[slots[j]] = true;
        index.slot_of_key[keys_here[j]] = slots[j];
      }
      index.buckets[b] = {displacement};
      placed = true;
    }
    if (!placed) return std::nullopt;  // two keys of the bucket cannot be told apart
  }
  return index;
}

}  // namespace

PerfectHashIndex build_perfect_hash(const std::vector<std::string>& keys) {
  // No keys give seed 0 and empty buckets and slots.
  if (keys.empty()) return {};
  for (std::uint64_t seed = 0; seed < kMaxSeeds; ++seed) {
    if (auto index = try_seed(keys, seed)) return std::move(*index);
  }
  throw std::runtime_error("no perfect hash found for the site's keys");
}

}  // namespace tovaren::sitepack
