// The files of a site root as the table sees them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovaren::sitepack {

struct SiteFile {
  std::string key;              // "/" + path below the root, "/" between names
  std::filesystem::path path;   // where to read it
};

struct SiteListing {
  std::vector<SiteFile> files;                 // sorted by key
  std::vector<std::filesystem::path> folders;  // every folder walked, the root first
};

// Every regular file below `root`, whatever its name: hidden files and
// folders, notes and licence texts are part of the site like pages are.
// Throws std::runtime_error when the root cannot be walked.
SiteListing list_site_files(const std::filesystem::path& root);

}  // namespace tovaren::sitepack
