#include "updates/start_recovery.h"

#include <fstream>
#include <memory>
#include <utility>

#include "updates/update_check.h"
#include "updates/update_texts.h"

namespace tovaren::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNoteBytes = 1024;

bool exists_not_following(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<std::string> take_note(const fs::path& note, const InstallTestSeam& seam) {
  if (!exists_not_following(note)) return std::nullopt;
  std::string text(kMaxNoteBytes, '\0');
  {
    std::ifstream in(note, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  seam.remove_all(note);
  return text;
}

}  // namespace

std::optional<InstallTarget> install_target_of(const fs::path& exe) {
  auto bin = exe.parent_path();
  auto folder = bin.parent_path();
  if (bin.filename() != "bin" || folder.filename().empty()) return std::nullopt;
  std::string name = folder.filename().string();
  constexpr std::string_view kOld = ".old";
  if (name.size() > kOld.size() + 1 && name.front() == '.' && name.ends_with(kOld)) {
    auto root = folder.parent_path() / name.substr(1, name.size() - 1 - kOld.size());
    if (siblings_of(root).previous == folder) return InstallTarget{root, fs::path("bin") / exe.filename()};
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(folder / kBundleMarker, ec))) return std::nullopt;
  return InstallTarget{folder, fs::path("bin") / exe.filename()};
}

StartRecovery recover_interrupted_install(const InstallTarget& target, const InstallTestSeam& seam) {
  StartRecovery recovery;
  recovery.target = target;
  const auto names = siblings_of(target.root);
  if (!exists_not_following(target.root) && is_complete_bundle(names.previous, target.executable)) {
    // Killed between moving the running bundle aside and moving the new one
    // in: the bundle that ran is the one known to work.
    seam.rename(names.previous, target.root);
  }
  if (!is_complete_bundle(target.root, target.executable)) return recovery;

  if (exists_not_following(names.staging)) seam.remove_all(names.staging);
  if (exists_not_following(names.previous)) recovery.leftovers.push_back(names.previous);
  recovery.not_started = take_note(names.not_started, seam);
  return recovery;
}

StartRecovery recover_interrupted_install_at_start() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto target = install_target_of(exe);
  if (!target) return {};
  return recover_interrupted_install(*target);
}

void remove_leftovers(const StartRecovery& recovery, const InstallTestSeam& seam) {
  for (const auto& folder : recovery.leftovers) {
    if (!is_complete_bundle(recovery.target.root, recovery.target.executable)) return;
    seam.remove_all(folder);
  }
}

void finish_interrupted_install(const platform::AppHandle& app, StartRecovery recovery) {
  if (recovery.leftovers.empty() && !recovery.not_started) return;
  auto shared = std::make_shared<StartRecovery>(std::move(recovery));
  app->spawn([app, shared] {
    remove_leftovers(*shared);
    if (shared->not_started) show_install_failure(*app, *shared->not_started);
  });
}

}  // namespace tovaren::updates
