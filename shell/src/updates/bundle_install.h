// Replacing the program's install folder with the one in an update archive.
//
// On Linux the install folder (the application bundle) is the folder that
// holds the running executable's "bin" folder, e.g. <prefix>/tovaren/ with
// bin/tovaren, its other files and the marker file ".tovaren-bundle" that
// scripts/release.sh writes. The marker keeps an update from ever replacing
// a folder that is not such a bundle (a build tree, /usr).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace tovaren::updates {

inline constexpr std::string_view kBundleMarker = ".tovaren-bundle";

struct InstallTarget {
  std::filesystem::path root;        // the bundle folder that is replaced
  std::filesystem::path executable;  // relative to root, e.g. "bin/tovaren"
};

// The bundle that holds the running executable (/proc/self/exe).
Result<InstallTarget> running_install_target();

// The one step that can be made to fail in tests: renaming a folder.
using RenameFolder = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Unpacks the archive into a new sibling of the bundle, checks that it is a
// bundle with the same executable, then swaps: bundle -> backup name, new ->
// bundle, backup removed. Any failure leaves the running bundle as it was.
Status replace_bundle(std::string_view gzip_tar, const InstallTarget& target,
                      const RenameFolder& rename = rename_folder);

}  // namespace tovaren::updates
