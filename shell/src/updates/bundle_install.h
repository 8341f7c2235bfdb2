// Where an update goes and how the install path comes to name it.
//
// The install path <parent>/<name> (e.g. <prefix>/lib/tovaren, which the
// installed <prefix>/bin/tovaren links into) names the bundle of the version
// that runs: a folder with bin/<program>, its other files and the marker
// ".tovaren-bundle" that scripts/release.sh writes. The marker keeps an update
// from ever replacing a folder that is not such a bundle (a build tree, /usr).
//
// An update never writes at the install path until its version has started
// and passed setup. Everything it makes sits beside it, on the same file
// system:
//   .<name>-<version>   the bundle of a version (a "slot"), unpacked and
//                       checked whole before anything names it
//   .<name>.new         a slot while it is unpacked
//   .<name>.link-<pid>  the next link while it is made, and, when a folder
//                       install is turned into a link, that folder until it
//                       is removed
//   .<name>.trial       the trial record: which slot is on trial and how often
//                       a start has tried it (start_recovery.h)
// Once the new version has passed setup the install path becomes a symbolic
// link to its slot. That is one rename(2) of a finished link over the old
// one, atomic on every POSIX file system, so it needs no RENAME_EXCHANGE. An
// install path that is still a folder (as `cmake --install` lays it out) is
// turned into a link by one exchange of the two names; a file system that
// cannot exchange keeps such an install from being updated rather than leave
// a moment without a program.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"
#include "updates/update_limits.h"

namespace tovaren::updates {

inline constexpr std::string_view kBundleMarker = ".tovaren-bundle";
inline constexpr std::string_view kMoveFailed = "Failed to move the new app into place";

struct InstallTarget {
  std::filesystem::path root;        // the install path: a folder or a link to a slot
  std::filesystem::path executable;  // relative to root, e.g. "bin/tovaren"
};

struct BundleSiblings {
  std::filesystem::path staging;      // .<name>.new
  std::filesystem::path next_link;    // .<name>.link, followed by "-" and the process id
  std::filesystem::path trial;        // .<name>.trial
  std::filesystem::path previous;     // .<name>.old, left by versions that swapped folders
  std::filesystem::path not_started;  // .<name>.not-started, left by the same
};
BundleSiblings siblings_of(const std::filesystem::path& root);
// The slot of a version beside the install path: .<name>-<version>.
std::filesystem::path slot_of(const std::filesystem::path& root, const std::string& version);

// A folder with the marker and the program, both plain files, the program
// executable: what every step of an install checks before it trusts a folder.
bool is_complete_bundle(const std::filesystem::path& folder, const std::filesystem::path& executable);

// The install that a program file belongs to: the folder that holds its
// "bin" when that folder is a bundle; for a program in a slot
// .<name>-<version>, the install path <name> beside it. None for a program
// outside any bundle (a build tree).
std::optional<InstallTarget> install_target_of(const std::filesystem::path& program);

// The install of the running program (/proc/self/exe).
Result<InstallTarget> running_install_target();

// The file operations of an install, of the start that tries a new version
// and of the repair at start. The defaults are the system calls; a caller
// that runs on a file system with other rules, or that must see one step
// fail, passes its own.
struct BundleFiles {
  using TwoPaths = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
  TwoPaths rename;    // rename(2): replaces a link or a file at the second path
  TwoPaths exchange;  // renameat2(2) with RENAME_EXCHANGE
  TwoPaths symlink;   // symlink(2): a link at the second path whose text is the first
  std::function<std::error_code(const std::filesystem::path&)> make_folder;  // mkdir(2)
  std::function<std::error_code(const std::filesystem::path&)> remove_all;
  // syncfs(2) of the file system that holds the folder: against power loss,
  // not against a killed process.
  std::function<void(const std::filesystem::path&)> sync_to_disk;
  BundleFiles();
};

// The kernel or the file system cannot exchange two names.
bool exchange_unsupported(const std::error_code& ec);

// Why this user cannot replace the install, or nothing when an update can be
// installed: tries, beside the install path, exactly what an install does
// (make a folder; for a folder install, exchange two names) and takes it
// back. `installed_for_all_users` tells apart an install that belongs to
// another user (a folder that cannot be written, a read-only file system).
struct NotReplaceable {
  bool installed_for_all_users = false;
  std::string description;
};
std::optional<NotReplaceable> why_install_cannot_be_replaced(const InstallTarget& target,
                                                            const BundleFiles& files = {});

// Runs the staged program in its check mode before anything names it; the
// product uses check_program_runs (program_check.h).
using ProgramCheck = std::function<Status(const std::filesystem::path& program, const std::string& version)>;

// A new version, unpacked and checked, waiting for the start that tries it.
struct StagedUpdate {
  std::filesystem::path slot;
  std::string version;
};

// Unpacks the archive into .<name>.new within `limits`, checks that it is a
// bundle whose program starts here and names `version`, makes it the slot of
// that version and writes the trial record. The install path is not touched:
// it names the running version until the new one has passed setup. On
// failure nothing of the update is left.
Result<StagedUpdate> stage_update(std::string_view gzip_tar, const InstallTarget& target, const std::string& version,
                                  const ProgramCheck& check_program, const UpdateLimits& limits = {},
                                  const BundleFiles& files = {});

// Makes the install path name `slot`: a new link renamed over the old link,
// or, for a folder install, exchanged with the folder, which is then left at
// .<name>.link-<pid> for the removal of leftovers. Where this fails the install path
// names what it named before.
Status point_install_path_at(const InstallTarget& target, const std::filesystem::path& slot,
                             const BundleFiles& files = {});

}  // namespace tovaren::updates
