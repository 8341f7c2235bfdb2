/*
 * Walks a site root recursively, following folder links, and collects every folder seen, root
 * first, and every regular file, keyed by its path relative to the root. Any error while iterating
 * ends the walk with an exception instead of a partial listing. Files are sorted by key at the
 * end, so their order does not depend on the order the directory gives.
 */
#include "site_files.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace tovaren::sitepack {
namespace {

// A folder link that points back up would otherwise be walked forever.
constexpr int kMaxDepth = 64;

}  // namespace

SiteListing list_site_files(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) throw std::runtime_error("site root is not a folder: " + root.string());

  SiteListing listing;
  listing.folders.push_back(root);
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  if (ec) throw std::runtime_error("cannot read " + root.string() + ": " + ec.message());
  // increment(ec) reports errors through ec instead of throwing, so ec is checked at the top of
  // each turn and once more after the loop, for an error that also ended the iteration.
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read below " + root.string() + ": " + ec.message());
    if (it.depth() > kMaxDepth) throw std::runtime_error("site folders nest too deep at " + it->path().string());
    const fs::directory_entry& entry = *it;
    if (entry.is_directory(ec)) {
      listing.folders.push_back(entry.path());
      continue;
    }
    if (!entry.is_regular_file(ec)) continue;  // sockets, pipes, dangling links
    const fs::path relative = entry.path().lexically_relative(root);
    // For example root/js/app.js gives the key "/js/app.js"; generic_string puts "/" between names
    // on every platform.
    listing.files.push_back({"/" + relative.generic_string(), entry.path()});
  }
  if (ec) throw std::runtime_error("cannot read below " + root.string() + ": " + ec.message());

  std::sort(listing.files.begin(), listing.files.end(),
            [](const SiteFile& a, const SiteFile& b) { return a.key < b.key; });
  return listing;
}

}  // namespace tovaren::sitepack
