#include "updates/bundle_install.h"

#include <sodium.h>

#include <array>
#include <string>

#include "updates/bundle_archive.h"

namespace tovaren::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMoveFailed = "Failed to move the new app into place";

bool is_regular_file_not_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// A name beside the bundle that nothing else uses: ".<name>.<what>-<random>".
fs::path sibling_name(const fs::path& root, std::string_view what) {
  std::array<unsigned char, 8> random{};
  randombytes_buf(random.data(), random.size());
  std::array<char, 2 * random.size() + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  return root.parent_path() / ("." + root.filename().string() + "." + std::string(what) + "-" + hex.data());
}

Status check_bundle(const fs::path& folder, const fs::path& executable) {
  if (!is_regular_file_not_link(folder / kBundleMarker))
    return fail_status("The update archive does not hold an application bundle (no " + std::string(kBundleMarker) + ")");
  std::error_code ec;
  auto exe = fs::symlink_status(folder / executable, ec);
  if (!fs::is_regular_file(exe) || (exe.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return fail_status("The update archive does not hold the program " + executable.string());
  return ok_status();
}

}  // namespace

std::error_code rename_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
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

Status replace_bundle(std::string_view gzip_tar, const InstallTarget& target, const RenameFolder& rename) {
  if (sodium_init() < 0) return fail_status("libsodium could not be initialised");
  std::error_code ec;
  auto root = fs::canonical(target.root, ec);
  if (ec) return fail_status("Could not find the install folder " + target.root.string() + ": " + ec.message());
  if (!is_regular_file_not_link(root / kBundleMarker))
    return fail_status("The folder " + root.string() + " is not an install folder that can be updated");

  // The new bundle is made beside the old one so that both renames stay on
  // one file system.
  auto fresh = sibling_name(root, "new");
  if (!fs::create_directory(fresh, ec) || ec)
    return fail_status("Could not make a folder for the update: " + (ec ? ec.message() : fresh.string()));
  fs::permissions(fresh, fs::status(root).permissions(), ec);
  auto drop_fresh = [&] { fs::remove_all(fresh, ec); };

  if (auto unpacked = unpack_bundle_archive(gzip_tar, fresh); !unpacked) {
    drop_fresh();
    return unpacked;
  }
  if (auto checked = check_bundle(fresh, target.executable); !checked) {
    drop_fresh();
    return checked;
  }

  auto backup = sibling_name(root, "old");
  if (rename(root, backup)) {
    drop_fresh();
    return fail_status(std::string(kMoveFailed));
  }
  if (rename(fresh, root)) {
    // Put the running bundle back before anything else.
    rename(backup, root);
    drop_fresh();
    return fail_status(std::string(kMoveFailed));
  }
  fs::remove_all(backup, ec);  // a leftover backup costs only space
  return ok_status();
}

}  // namespace tovaren::updates
