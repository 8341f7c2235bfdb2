#include "updates/bundle_install.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_EXCHANGE
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "updates/bundle_archive.h"
#include "updates/program_check.h"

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

std::error_code real_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code real_exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return {errno, std::generic_category()};
  return {};
}

std::error_code real_remove_all(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  return ec;
}

// The kernel or the file system cannot exchange two names: two renames do.
bool exchange_unsupported(const std::error_code& ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::not_supported || ec == std::errc::operation_not_supported;
}

// A leftover may be removed by another task at the same time (the cleanup
// after start): what counts is that it is gone afterwards.
bool remove_folder(const fs::path& folder, const InstallTestSeam& seam) {
  for (int attempt = 0; attempt < 3 && exists_not_following(folder); ++attempt) seam.remove_all(folder);
  return !exists_not_following(folder);
}

// Renames that put a bundle back are tried again: they are all that stands
// between the user and a missing program.
bool rename_back(const fs::path& from, const fs::path& to, const fs::path& executable, const InstallTestSeam& seam) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!seam.rename(from, to) || is_complete_bundle(to, executable)) return is_complete_bundle(to, executable);
  }
  return false;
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

// Written data reaches the disk before the folder that holds it becomes the
// program: a power cut after the swap must not leave empty files behind.
void real_sync_to_disk(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// Exchanges the new bundle with the running one; where the file system
// cannot, moves the running one aside and the new one in. Every result is
// checked; a failed second step puts the running bundle back.
Status swap_in(const fs::path& fresh, const fs::path& root, const fs::path& previous, const fs::path& executable,
               const InstallTestSeam& seam, fs::path& kept_at) {
  auto exchanged = seam.exchange(fresh, root);
  if (!exchanged) {
    // The running bundle now has the staging name; it is kept under its own
    // name. If that rename fails it stays where it is, still complete.
    kept_at = seam.rename(fresh, previous) ? fresh : previous;
    return ok_status();
  }
  if (!exchange_unsupported(exchanged)) return fail_status(std::string(kMoveFailed));

  if (seam.rename(root, previous)) return fail_status(std::string(kMoveFailed));
  if (seam.rename(fresh, root)) {
    if (!rename_back(previous, root, executable, seam))
      return fail_status(std::string(kMoveFailed) + "; the current version was left in " +
                         previous.filename().string() + " beside the install folder");
    return fail_status(std::string(kMoveFailed));
  }
  kept_at = previous;
  return ok_status();
}

}  // namespace

InstallTestSeam::InstallTestSeam()
    : rename(real_rename), exchange(real_exchange), remove_all(real_remove_all), sync_to_disk(real_sync_to_disk) {}

BundleSiblings siblings_of(const fs::path& root) {
  auto parent = root.parent_path();
  auto name = "." + root.filename().string();
  return {parent / (name + ".new"), parent / (name + ".old"), parent / (name + ".not-started")};
}

bool is_complete_bundle(const fs::path& folder, const fs::path& executable) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec)) || !is_regular_file_not_link(folder / kBundleMarker))
    return false;
  auto exe = fs::symlink_status(folder / executable, ec);
  return fs::is_regular_file(exe) && (exe.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

Result<InstallTarget> running_install_target() {
  using R = Result<InstallTarget>;
  std::error_code ec;
  auto exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return R::failure("Could not find the running program: " + ec.message());
  auto bin = exe.parent_path();
  auto root = bin.parent_path();
  if (bin.filename() != "bin" || !is_regular_file_not_link(root / kBundleMarker))
    return R::failure("The running program " + exe.string() + " is not inside an install folder that can be updated");
  return InstallTarget{root, fs::path("bin") / exe.filename()};
}

Result<InstalledBundle> replace_bundle(std::string_view gzip_tar, const InstallTarget& target,
                                       const UpdateLimits& limits, const InstallTestSeam& seam) {
  using R = Result<InstalledBundle>;
  std::error_code ec;
  auto root = fs::canonical(target.root, ec);
  if (ec) return R::failure("Could not find the install folder: " + ec.message());
  if (!is_complete_bundle(root, target.executable))
    return R::failure("The install folder " + root.filename().string() + " is not one that can be updated");

  // Both names sit beside the bundle so that every rename stays on one file
  // system. What an earlier update left there goes first; the running bundle
  // is complete, so neither is the only copy of the program.
  const auto names = siblings_of(root);
  if (!remove_folder(names.staging, seam) || !remove_folder(names.previous, seam))
    return R::failure("Could not clear what an earlier update left beside the install folder");

  if (!fs::create_directory(names.staging, ec) || ec)
    return R::failure("Could not make a folder for the update: " + (ec ? ec.message() : std::string("it exists")));
  fs::permissions(names.staging, fs::status(root).permissions(), ec);
  auto fail = [&](const std::string& why) {
    remove_folder(names.staging, seam);
    return R::failure(why);
  };

  if (auto unpacked = unpack_bundle_archive(gzip_tar, names.staging, limits); !unpacked) return fail(unpacked.error());
  if (auto checked = check_new_bundle(names.staging, target.executable); !checked) return fail(checked.error());
  seam.sync_to_disk(names.staging);

  fs::path kept_at;
  if (auto swapped = swap_in(names.staging, root, names.previous, target.executable, seam, kept_at); !swapped)
    return fail(swapped.error());
  return InstalledBundle{root, target.executable, kept_at};
}

Status take_back_update(const InstalledBundle& installed, int exec_error, const InstallTestSeam& seam) {
  const auto& root = installed.root;
  const auto names = siblings_of(root);
  if (!is_complete_bundle(installed.previous, installed.executable))
    return fail_status("The previous version is no longer beside the install folder");

  auto exchanged = seam.exchange(installed.previous, root);
  if (exchanged && !exchange_unsupported(exchanged)) return fail_status(std::string(kMoveFailed));
  if (exchanged) {
    // The new bundle moves to the staging name, the previous one back in.
    if (!remove_folder(names.staging, seam) || seam.rename(root, names.staging))
      return fail_status(std::string(kMoveFailed));
    if (seam.rename(installed.previous, root)) {
      rename_back(names.staging, root, installed.executable, seam);
      return fail_status(std::string(kMoveFailed));
    }
  }

  // The start after this one tells the user; what is lost when this cannot
  // be written is only the explanation.
  std::ofstream report(names.not_started, std::ios::trunc);
  report << "The new version could not be started: " << std::generic_category().message(exec_error);
  return ok_status();
}

}  // namespace tovaren::updates
