// The perfect-hash index over the site table's keys (hash and displace).
//
// Keys fall into buckets of about four by one hash; buckets are placed
// largest first, each trying displacements until all of its keys land on
// free slots. A lookup then costs one hash of the key, one displacement read
// and one comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "site/asset_table.h"

namespace tovaren::sitepack {

struct PerfectHashIndex {
  std::uint64_t seed = 0;
  std::vector<site::BucketDisplacement> buckets;
  std::vector<std::uint32_t> slot_of_key;  // same order as the keys given
};

// Keys must be distinct. Throws std::runtime_error when no seed works (in
// practice never: each new seed separates keys whose hashes collided).
PerfectHashIndex build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace tovaren::sitepack
