// Replacing the program's install folder with the one in an update archive,
// and taking an update back when its program does not start.
//
// On Linux the install folder (the application bundle) is the folder that
// holds the running executable's "bin" folder, e.g. <prefix>/tovaren/ with
// bin/tovaren, its other files and the marker file ".tovaren-bundle" that
// scripts/release.sh writes. The marker keeps an update from ever replacing
// a folder that is not such a bundle (a build tree, /usr).
//
// Beside the bundle <parent>/<name> an install uses three names of its own:
//   .<name>.new          the new bundle while it is unpacked and checked
//   .<name>.old          the bundle that ran before the update, kept until the
//                        new version has started and passed setup
//   .<name>.not-started  why the new version could not be started, for the
//                        next start to tell the user
// The install path always names a complete bundle: the swap is one
// exchange of the two folders where the file system allows it, and where it
// does not, the only moment without one (between two renames) is repaired by
// the next start (start_recovery.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "common/result.h"
#include "updates/update_limits.h"

namespace tovaren::updates {

inline constexpr std::string_view kBundleMarker = ".tovaren-bundle";
inline constexpr std::string_view kMoveFailed = "Failed to move the new app into place";

struct InstallTarget {
  std::filesystem::path root;        // the bundle folder that is replaced
  std::filesystem::path executable;  // relative to root, e.g. "bin/tovaren"
};

// The bundle that holds the running executable (/proc/self/exe).
Result<InstallTarget> running_install_target();

struct BundleSiblings {
  std::filesystem::path staging;      // .<name>.new
  std::filesystem::path previous;     // .<name>.old
  std::filesystem::path not_started;  // .<name>.not-started
};
BundleSiblings siblings_of(const std::filesystem::path& root);

// A folder with the marker and the program, both plain files, the program
// executable: what every step of an install checks before it trusts a folder.
bool is_complete_bundle(const std::filesystem::path& folder, const std::filesystem::path& executable);

// The file-system calls of an install, of its take-back and of the start-up
// recovery. This is a test seam: tests replace a call to make it fail at one
// exact step; the program always uses the defaults, the real calls.
struct InstallTestSeam {
  using TwoPaths = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
  TwoPaths rename;        // rename(2)
  TwoPaths exchange;      // renameat2(2) with RENAME_EXCHANGE
  std::function<std::error_code(const std::filesystem::path&)> remove_all;
  // syncfs(2) of the file system that holds the folder: against power loss,
  // not against a killed process.
  std::function<void(const std::filesystem::path&)> sync_to_disk;
  InstallTestSeam();
};

// Where the new bundle went and where the one that ran before is kept.
struct InstalledBundle {
  std::filesystem::path root;
  std::filesystem::path executable;  // relative to root
  std::filesystem::path previous;    // the bundle that ran before the update
};

// Unpacks the archive into .<name>.new within `limits`, checks that it is a
// bundle whose program this machine can start, then swaps it with the
// running bundle, which stays as .<name>.old. On failure the running bundle
// is where it was and nothing of the update is left.
Result<InstalledBundle> replace_bundle(std::string_view gzip_tar, const InstallTarget& target,
                                       const UpdateLimits& limits = {}, const InstallTestSeam& seam = {});

// The restart into the new bundle failed (exec's errno): puts the previous
// bundle back at the install path and leaves the reason for the next start.
// Ok when the install path holds the previous bundle again.
Status take_back_update(const InstalledBundle& installed, int exec_error, const InstallTestSeam& seam = {});

}  // namespace tovaren::updates
