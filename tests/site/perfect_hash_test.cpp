// The build tool's perfect-hash index against the lookup's hash.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "perfect_hash.h"
#include "site/key_hash.h"

namespace {

using tovaren::sitepack::build_perfect_hash;

// Repeats the lookup's path: hash the key with the index seed, pick its bucket from the hash, then
// place it in n slots with that bucket's displacement value; if this disagrees with slot_of_key,
// lookups would miss keys the build tool placed.
std::uint32_t lookup_slot(const tovaren::sitepack::PerfectHashIndex& index, const std::string& key, std::uint32_t n) {
  const auto h = tovaren::site::hash_key(key, index.seed);
  const auto& d = index.buckets[tovaren::site::bucket_of(h, static_cast<std::uint32_t>(index.buckets.size()))];
  return tovaren::site::displaced_slot(h, d.value, n);
}

// Keys i * 7919 are distinct for distinct i; each size must give n distinct slots, all below n,
// and the lookup must reach every key's own slot, from 1 key up to 20,000.
TEST(PerfectHash, EveryKeyGetsItsOwnSlotAndTheLookupFindsIt) {
  for (std::size_t n : {1U, 2U, 3U, 7U, 100U, 997U, 20'000U}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/articles/" + std::to_string(i * 7919) + ".html");
    const auto index = build_perfect_hash(keys);
    ASSERT_EQ(index.slot_of_key.size(), n);
    std::set<std::uint32_t> slots(index.slot_of_key.begin(), index.slot_of_key.end());
    EXPECT_EQ(slots.size(), n) << "slots collide for " << n << " keys";
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_LT(index.slot_of_key[i], n);
      ASSERT_EQ(lookup_slot(index, keys[i], static_cast<std::uint32_t>(n)), index.slot_of_key[i]) << keys[i];
    }
  }
}

// Keys differing only in case, a trailing slash, a final character or a byte after an embedded NUL
// must still land in separate slots.
TEST(PerfectHash, KeysThatDifferOnlySlightlyAreSeparated) {
  const std::vector<std::string> keys = {"/a", "/b", "/a/", "/A", "/index.html", "/index.htm", "/shared/coins/来源.md",
                                         "/shared/coins/来源.mD", std::string("/x\0y", 4), std::string("/x\0z", 4)};
  const auto index = build_perfect_hash(keys);
  std::set<std::uint32_t> slots(index.slot_of_key.begin(), index.slot_of_key.end());
  EXPECT_EQ(slots.size(), keys.size());
}

TEST(PerfectHash, NoKeysNoIndex) {
  // An empty key list builds no buckets and assigns no slots.
  const auto index = build_perfect_hash({});
  EXPECT_TRUE(index.buckets.empty());
  EXPECT_TRUE(index.slot_of_key.empty());
}

}  // namespace
