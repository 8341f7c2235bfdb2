#include "updates/bundle_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>  // renameat2, RENAME_EXCHANGE
#include <unistd.h>

#include <cerrno>
#include <string>

#include "updates/bundle_archive.h"
#include "updates/program_check.h"
#include "updates/trial_record.h"

namespace tovaren::updates {
namespace {

namespace fs = std::filesystem;

bool is_regular_file_not_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

bool exists_not_following(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code real_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code real_exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? std::error_code{}
                                                                                      : last_error();
}

std::error_code real_symlink(const fs::path& text, const fs::path& at) {
  return ::symlink(text.c_str(), at.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code real_make_folder(const fs::path& folder) {
  return ::mkdir(folder.c_str(), 0755) == 0 ? std::error_code{} : last_error();
}

std::error_code real_remove_all(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  return ec;
}

// Written data reaches the disk before the folder that holds it becomes the
// program: a power cut after the switch must not leave empty files behind.
void real_sync_to_disk(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// A leftover may be removed by another task at the same time (the cleanup
// after start): what counts is that it is gone afterwards.
bool remove_folder(const fs::path& folder, const BundleFiles& files) {
  for (int attempt = 0; attempt < 3 && exists_not_following(folder); ++attempt) files.remove_all(folder);
  return !exists_not_following(folder);
}

Status check_new_bundle(const fs::path& folder, const fs::path& executable) {
  if (!is_regular_file_not_link(folder / kBundleMarker))
    return fail_status("The update archive does not hold an application bundle (no " + std::string(kBundleMarker) + ")");
  std::error_code ec;
  auto exe = fs::symlink_status(folder / executable, ec);
  if (!fs::is_regular_file(exe) || (exe.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return fail_status("The update archive does not hold the program " + executable.string());
  return check_program_starts_here(folder / executable, executable);
}

// The slot that a link at the install path names; nothing for a folder.
std::optional<fs::path> linked_slot(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(root, ec))) return std::nullopt;
  auto text = fs::read_symlink(root, ec);
  if (ec || text.empty() || text.has_parent_path()) return fs::path();  // not one of ours
  return root.parent_path() / text;
}

// The bundle folder that the install path names. Only the marker is asked
// for: a program started through a launcher script in bin/ runs as another
// file than the one the bundle is launched by, and what the install path
// names was complete when it came to be named.
std::optional<fs::path> current_bundle(const InstallTarget& target) {
  auto slot = linked_slot(target.root);
  fs::path folder = slot ? *slot : target.root;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, ec)) ||
      !is_regular_file_not_link(folder / kBundleMarker))
    return std::nullopt;
  return folder;
}

}  // namespace

BundleFiles::BundleFiles()
    : rename(real_rename),
      exchange(real_exchange),
      symlink(real_symlink),
      make_folder(real_make_folder),
      remove_all(real_remove_all),
      sync_to_disk(real_sync_to_disk) {}

bool exchange_unsupported(const std::error_code& ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::not_supported || ec == std::errc::operation_not_supported;
}

BundleSiblings siblings_of(const fs::path& root) {
  auto parent = root.parent_path();
  auto name = "." + root.filename().string();
  return {parent / (name + ".new"), parent / (name + ".link"), parent / (name + ".trial"), parent / (name + ".old"),
          parent / (name + ".not-started")};
}

fs::path slot_of(const fs::path& root, const std::string& version) {
  return root.parent_path() / ("." + root.filename().string() + "-" + version);
}

bool is_complete_bundle(const fs::path& folder, const fs::path& executable) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec)) || !is_regular_file_not_link(folder / kBundleMarker))
    return false;
  auto exe = fs::symlink_status(folder / executable, ec);
  return fs::is_regular_file(exe) && (exe.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

std::optional<InstallTarget> install_target_of(const fs::path& program) {
  auto bin = program.parent_path();
  auto folder = bin.parent_path();
  const std::string name = folder.filename().string();
  if (bin.filename() != "bin" || name.empty() || !is_regular_file_not_link(folder / kBundleMarker)) return std::nullopt;
  const fs::path executable = fs::path("bin") / program.filename();
  // A slot .<name>-<version> belongs to the install path <name> beside it.
  auto dash = name.find('-');
  if (name.front() == '.' && dash != std::string::npos && dash > 1) {
    auto root = folder.parent_path() / name.substr(1, dash - 1);
    if (slot_of(root, name.substr(dash + 1)) == folder) return InstallTarget{root, executable};
  }
  return InstallTarget{folder, executable};
}

Result<InstallTarget> running_install_target() {
  using R = Result<InstallTarget>;
  std::error_code ec;
  auto exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return R::failure("Could not find the running program: " + ec.message());
  auto target = install_target_of(exe);
  if (!target) return R::failure("The running program " + exe.string() + " is not inside an install folder that can be updated");
  return *target;
}

std::optional<NotReplaceable> why_install_cannot_be_replaced(const InstallTarget& target, const BundleFiles& files) {
  constexpr std::string_view kForAllUsers =
      "This program is installed for all users and is updated the way it was installed";
  if (!current_bundle(target))
    return NotReplaceable{false, "The install folder " + target.root.filename().string() + " is not one that can be updated"};
  // Exactly what an install does first: a folder beside the install path.
  const auto parent = target.root.parent_path();
  const auto probe = parent / ("." + target.root.filename().string() + ".probe-" + std::to_string(::getpid()));
  // The probes are empty folders of this check alone: removed directly.
  std::error_code ec;
  fs::remove(probe, ec);
  if ((ec = files.make_folder(probe))) {
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
      return NotReplaceable{true, std::string(kForAllUsers) + " (its folder cannot be written: " + ec.message() + ")"};
    return NotReplaceable{false, "Could not make a folder beside the install folder: " + ec.message()};
  }
  std::optional<NotReplaceable> why;
  if (!linked_slot(target.root)) {
    // A folder install becomes a link by one exchange of two names.
    auto other = probe;
    other += "-other";
    files.make_folder(other);
    auto exchanged = files.exchange(probe, other);
    if (exchanged && exchange_unsupported(exchanged))
      why = NotReplaceable{false, "The install folder is on a file system that cannot exchange two folders at once; "
                                  "it is updated the way it was installed"};
    fs::remove(other, ec);
  }
  fs::remove(probe, ec);
  return why;
}

Result<StagedUpdate> stage_update(std::string_view gzip_tar, const InstallTarget& target, const std::string& version,
                                  const ProgramCheck& check_program, const UpdateLimits& limits,
                                  const BundleFiles& files) {
  using R = Result<StagedUpdate>;
  auto running = current_bundle(target);
  if (!running) return R::failure("The install folder " + target.root.filename().string() + " is not one that can be updated");
  const auto names = siblings_of(target.root);
  const auto slot = slot_of(target.root, version);
  if (slot == *running) return R::failure("Version " + version + " is the one installed");

  // What an earlier update left beside the install path goes first; the
  // install path names a complete bundle, so none of it is the only copy.
  if (!remove_folder(names.staging, files) || !remove_folder(slot, files))
    return R::failure("Could not clear what an earlier update left beside the install folder");

  std::error_code ec;
  if ((ec = files.make_folder(names.staging))) return R::failure("Could not make a folder for the update: " + ec.message());
  fs::permissions(names.staging, fs::status(*running).permissions(), ec);
  auto fail = [&](const std::string& why) {
    remove_folder(names.staging, files);
    return R::failure(why);
  };

  if (auto unpacked = unpack_bundle_archive(gzip_tar, names.staging, limits); !unpacked) return fail(unpacked.error());
  if (auto checked = check_new_bundle(names.staging, target.executable); !checked) return fail(checked.error());
  if (auto runs = check_program(names.staging / target.executable, version); !runs) return fail(runs.error());
  files.sync_to_disk(names.staging);

  if (files.rename(names.staging, slot)) return fail(std::string(kMoveFailed));
  // The next start reads this and tries the slot; until then nothing names it.
  if (auto recorded = write_trial_record(names.trial, {version, slot.filename().string(), 0}); !recorded) {
    remove_folder(slot, files);
    return R::failure(recorded.error());
  }
  return StagedUpdate{slot, version};
}

Status point_install_path_at(const InstallTarget& target, const fs::path& slot, const BundleFiles& files) {
  if (!is_complete_bundle(slot, target.executable)) return fail_status("The new version's folder is not complete");
  // A name of this process alone: whatever an earlier run left under such a
  // name (a whole folder, perhaps) is removed later, off this thread.
  auto next_link = siblings_of(target.root).next_link;
  next_link += "-" + std::to_string(::getpid());
  std::error_code ec;
  if (exists_not_following(next_link) && !fs::remove(next_link, ec)) return fail_status(std::string(kMoveFailed));
  if (auto made = files.symlink(slot.filename(), next_link))
    return fail_status(std::string(kMoveFailed) + ": " + made.message());
  auto moved = linked_slot(target.root) ? files.rename(next_link, target.root) : files.exchange(next_link, target.root);
  if (moved) {
    fs::remove(next_link, ec);
    return fail_status(std::string(kMoveFailed) + ": " + moved.message());
  }
  return ok_status();
}

}  // namespace tovaren::updates
