// The site's files, compressed, in read-only data of the program.
//
// A table is laid down entirely at build time (see shell/config/sitepack):
// keys, brotli bodies, the perfect-hash index and the script hashes are
// constant arrays, and the AssetTable object that ties them together is
// constant-initialised, so nothing is parsed, copied or indexed at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovaren::site {

// One file of the site. Offsets point into the table's key text and body blob.
struct AssetEntry {
  std::uint32_t key_offset;
  std::uint32_t key_length;
  std::uint32_t body_offset;
  std::uint32_t body_length;
};

// Displacement of one hash bucket (see key_hash.h).
struct BucketDisplacement {
  std::uint32_t value;
};

// Every script hash has this shape: "'sha256-" + 44 Base64 characters + "'".
inline constexpr std::size_t kScriptHashLength = 53;

struct AssetTableData {
  const char* keys = nullptr;                        // every key, back to back
  const AssetEntry* entries = nullptr;               // in slot order of the index
  std::uint32_t entry_count = 0;
  const BucketDisplacement* buckets = nullptr;
  std::uint32_t bucket_count = 0;
  std::uint64_t seed = 0;
  const unsigned char* bodies = nullptr;             // every brotli stream, back to back
  const char* script_hashes = nullptr;               // kScriptHashLength bytes each, sorted
  std::uint32_t script_hash_count = 0;
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(const AssetTableData& data) : data_(data) {}

  // The stored pair of one entry: its key and its compressed body.
  struct Item {
    std::string_view key;
    std::string_view body;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;

    constexpr Iterator() = default;
    constexpr Iterator(const AssetTable* table, std::uint32_t slot) : table_(table), slot_(slot) {}
    Item operator*() const { return table_->item(slot_); }
    Iterator& operator++() {
      ++slot_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++slot_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.slot_ == b.slot_; }

   private:
    const AssetTable* table_ = nullptr;
    std::uint32_t slot_ = 0;
  };

  class Range {
   public:
    constexpr explicit Range(const AssetTable* table) : table_(table) {}
    Iterator begin() const { return {table_, 0}; }
    Iterator end() const { return {table_, table_->size()}; }
    std::uint32_t size() const { return table_->size(); }

   private:
    const AssetTable* table_;
  };

  // The file's bytes under exactly this key, decompressed into a new buffer;
  // none when there is no such key or its body does not decode.
  std::optional<std::string> get_embedded_asset(std::string_view key) const;

  // Every entry once, as (key, compressed body), in the index's order.
  Range iter_embedded_assets() const { return Range(this); }

  // The script hashes in their order, then the hashes of the page's own
  // inline scripts and styles (no page of the site has any).
  std::vector<std::string_view> embedded_csp_hashes(std::string_view page_key) const;

  // The entry stored under exactly this key, without decompressing it: one
  // hash of the key and at most one key comparison.
  std::optional<Item> find(std::string_view key) const;

  std::uint32_t size() const { return data_.entry_count; }

 private:
  Item item(std::uint32_t slot) const;

  AssetTableData data_;
};

}  // namespace tovaren::site
