/*
 * Looks up site files in build-time arrays through a hash-and-displace index: a key's hash picks a
 * bucket, the bucket's displacement picks one slot, and that slot's stored key confirms the match.
 * Lookups return views into read-only data; only get_embedded_asset decompresses, into a new
 * buffer.
 */
#include "site/asset_table.h"

#include <cstring>

#include "site/brotli_body.h"
#include "site/key_hash.h"

namespace tovaren::site {

AssetTable::Item AssetTable::item(std::uint32_t slot) const {
  const AssetEntry& e = data_.entries[slot];
  return {std::string_view(data_.keys + e.key_offset, e.key_length),
          std::string_view(reinterpret_cast<const char*>(data_.bodies) + e.body_offset, e.body_length)};
}

std::optional<AssetTable::Item> AssetTable::find(std::string_view key) const {
  // With no entries there is no slot to land on, so the index arrays are not touched.
  if (data_.entry_count == 0) return std::nullopt;
  const KeyHash h = hash_key(key, data_.seed);
  const BucketDisplacement d = data_.buckets[bucket_of(h, data_.bucket_count)];
  const std::uint32_t slot = displaced_slot(h, d.value, data_.entry_count);
  const AssetEntry& e = data_.entries[slot];
  // Every key lands on some slot, including keys that were never stored, so the length and the
  // bytes must both match before the entry is used.
  if (e.key_length != key.size()) return std::nullopt;
  if (std::memcmp(data_.keys + e.key_offset, key.data(), key.size()) != 0) return std::nullopt;
  return item(slot);
}

std::optional<std::string> AssetTable::get_embedded_asset(std::string_view key) const {
  const auto found = find(key);
  if (!found) return std::nullopt;
  return decompress_body(found->body);
}

std::vector<std::string_view> AssetTable::embedded_csp_hashes(std::string_view /*page_key*/) const {
  std::vector<std::string_view> hashes;
  hashes.reserve(data_.script_hash_count);
  for (std::uint32_t i = 0; i < data_.script_hash_count; ++i) {
    hashes.emplace_back(data_.script_hashes + static_cast<std::size_t>(i) * kScriptHashLength, kScriptHashLength);
  }
  // Pages carry no inline script or style element of their own (structured
  // data blocks are not executed), so no page adds hashes of its own.
  return hashes;
}

}  // namespace tovaren::site
