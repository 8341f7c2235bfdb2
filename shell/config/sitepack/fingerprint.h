// A cheap summary of a site root's state, to notice between two builds that
// a file was changed, added or removed, even when the root was staged by
// another build step in the same build.
#pragma once

#include <filesystem>
#include <string>

namespace tovaren::sitepack {

// Names, sizes and modification times of every folder and file below `root`.
std::string site_fingerprint(const std::filesystem::path& root);

// Writes the fingerprint to `stamp` only when it differs from what the stamp
// holds, so that the build tool sees the stamp change exactly when the site did.
// Returns whether it wrote.
bool update_stamp(const std::filesystem::path& stamp, const std::string& fingerprint);

}  // namespace tovaren::sitepack
