// A site table made in memory with the build tool's own encoder and index,
// for cases that a packed fixture cannot show (a damaged body).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "compress.h"
#include "perfect_hash.h"
#include "site/asset_table.h"

namespace tovaren::testing {

class MemoryTable {
 public:
  struct File {
    std::string key;
    std::string body;      // uncompressed, unless `stored` is set
    bool stored = false;   // body is the stored stream as it is
  };

  explicit MemoryTable(const std::vector<File>& files) {
    std::vector<std::string> keys;
    for (const auto& f : files) keys.push_back(f.key);
    index_ = sitepack::build_perfect_hash(keys);
    entries_.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string body = files[i].stored ? files[i].body : sitepack::compress_file(files[i].body, 5);
      entries_[index_.slot_of_key[i]] = {static_cast<std::uint32_t>(keys_.size()),
                                         static_cast<std::uint32_t>(files[i].key.size()),
                                         static_cast<std::uint32_t>(bodies_.size()),
                                         static_cast<std::uint32_t>(body.size())};
      keys_ += files[i].key;
      bodies_ += body;
    }
    site::AssetTableData data;
    data.keys = keys_.data();
    data.entries = entries_.data();
    data.entry_count = static_cast<std::uint32_t>(entries_.size());
    data.buckets = index_.buckets.data();
    data.bucket_count = static_cast<std::uint32_t>(index_.buckets.size());
    data.seed = index_.seed;
    data.bodies = reinterpret_cast<const unsigned char*>(bodies_.data());
    table_ = site::AssetTable(data);
  }
  MemoryTable(const MemoryTable&) = delete;
  MemoryTable& operator=(const MemoryTable&) = delete;

  const site::AssetTable& table() const { return table_; }

 private:
  sitepack::PerfectHashIndex index_;
  std::vector<site::AssetEntry> entries_;
  std::string keys_;
  std::string bodies_;
  site::AssetTable table_;
};

}  // namespace tovaren::testing
