/*
 * Summarizes a site root as one 64-bit hash over each folder's and file's name, size and
 * modification time, and writes that summary to a stamp only when it changed. Each entry is
 * chained into the running hash by the site key hash, folders first, then files in key order. File
 * contents are never read, which keeps the summary cheap enough to run on every build.
 */
#include "fingerprint.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "site/key_hash.h"
#include "site_files.h"

namespace fs = std::filesystem;

namespace tovaren::sitepack {
namespace {

// Chains text into the running hash by passing h as the seed of the key hash and keeping only its
// bucket part.
std::uint64_t fold(std::uint64_t h, std::string_view text) { return site::hash_key(text, h).bucket_part; }

std::uint64_t fold_entry(std::uint64_t h, const fs::path& path, std::string_view name) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
  // Folders count with size 0, since file_size fails on a folder; their modification time still
  // counts.
  const auto size = fs::is_directory(path) ? 0 : fs::file_size(path, ec);
  if (ec) throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
  std::ostringstream o;
  // NUL separators keep the fields apart: name "a1" with size 2 and name "a" with size 12 fold
  // different text.
  o << name << '\0' << size << '\0' << time.time_since_epoch().count();
  return fold(h, o.str());
}

}  // namespace

std::string site_fingerprint(const fs::path& root) {
  const SiteListing listing = list_site_files(root);
  std::uint64_t h = 0;
  for (const auto& folder : listing.folders) h = fold_entry(h, folder, folder.generic_string());
  for (const auto& file : listing.files) h = fold_entry(h, file.path, file.key);
  char text[64];
  // For example "3 10 0123456789abcdef" and a newline: the folder count, the file count, then the
  // hash as 16 hex digits.
  std::snprintf(text, sizeof text, "%zu %zu %016" PRIx64 "\n", listing.folders.size(), listing.files.size(), h);
  return text;
}

bool update_stamp(const fs::path& stamp, const std::string& fingerprint) {
  {
    std::ifstream in(stamp, std::ios::binary);
    std::ostringstream old;
    // A missing or unreadable stamp counts as different, so the first run always writes it; an
    // equal stamp is left alone so that its time does not move.
    if (in && (old << in.rdbuf()) && old.str() == fingerprint) return false;
  }
  std::ofstream out(stamp, std::ios::binary | std::ios::trunc);
  out << fingerprint;
  out.close();
  // close flushes the stream, so a write that failed, such as on a full disk, is reported here.
  if (!out) throw std::runtime_error("cannot write " + stamp.string());
  return true;
}

}  // namespace tovaren::sitepack
