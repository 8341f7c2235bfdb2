/*
 * Decides at each start which program runs and cleans up once setup has passed. plan_start reads
 * the trial record and the not-started note, both named by siblings_of beside the install path.
 * When this start is to hand over, it counts the attempt on disk first, and start_version_at_start
 * then execs the version on trial. If exec returns, the record is dropped and a message is built.
 * After setup, finish_start calls confirm_version_on_trial to point the install path at the
 * running folder and drop the record. A worker then removes leftovers and shows any message, and
 * attempt_does_not_count can take back one counted attempt.
 */
#include "updates/start_recovery.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

#include "updates/update_check.h"

// Passed to execve so that the handed-over program gets this process's environment unchanged.
extern char** environ;

namespace tovaren::updates {
namespace {

namespace fs = std::filesystem;

// A note longer than this is cut to its first 1024 bytes.
constexpr std::size_t kMaxNoteBytes = 1024;

bool exists_not_following(const fs::path& p) {
  std::error_code ec;
  // With symlink_status, a dangling link counts as present; an error reads as not there.
  return fs::exists(fs::symlink_status(p, ec));
}

// The bundle folder that the install path names: the link's slot or the folder.
fs::path named_folder(const InstallTarget& target) {
  std::error_code ec;
  // When the root is no link, or its status cannot be read, the root itself is taken as the
  // folder.
  if (!fs::is_symlink(fs::symlink_status(target.root, ec))) return target.root;
  auto text = fs::read_symlink(target.root, ec);
  // Only a link whose text is a bare name, such as ".app-2", resolves beside the root; "/opt/x",
  // "a/b" or an unreadable link give an empty path, which names_a_bundle refuses.
  if (ec || text.empty() || text.has_parent_path()) return {};
  return target.root.parent_path() / text;
}

// A note that versions which swapped folders left when their new program
// could not be started.
std::optional<std::string> take_note(const fs::path& note) {
  if (!exists_not_following(note)) return std::nullopt;
  std::string text(kMaxNoteBytes, '\0');
  {
    std::ifstream in(note, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // If the file cannot be opened, gcount is 0 and the note comes back empty rather than nullopt.
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  std::error_code ec;
  // Removed so that the same note is shown once only.
  fs::remove(note, ec);
  return text;
}

void drop_record(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

std::string gave_up(const TrialRecord& record, const std::string& why) {
  // For example, version "2.1" and why "could not be started" give "The new version 2.1 could not
  // be started".
  return "The new version " + record.version + " " + why;
}

}  // namespace

StartPlan plan_start(const fs::path& program) {
  StartPlan plan;
  auto target = install_target_of(program);
  if (!target) return plan;
  auto& recovery = plan.recovery;
  recovery.target = target;
  // The program sits two levels below its bundle folder, so /opt/.app-2/bin/app gives /opt/.app-2.
  recovery.running_folder = program.parent_path().parent_path();
  const auto names = siblings_of(target->root);
  // The note is taken first; each give-up below replaces it with its own message.
  recovery.not_started = take_note(names.not_started);

  auto record = read_trial_record(names.trial);
  if (!record) {
    if (exists_not_following(names.trial)) drop_record(names.trial);  // unreadable: nothing to try
    return plan;
  }
  // This program already runs from the slot on trial, so it is the trial version and counts
  // nothing more.
  if (record->slot == recovery.running_folder.filename().string()) {
    recovery.trial = record;  // handed over to, or already named by the install path
    return plan;
  }
  const auto slot = target->root.parent_path() / record->slot;
  if (!is_complete_bundle(slot, target->executable)) {
    drop_record(names.trial);
    recovery.not_started = gave_up(*record, "was no longer complete beside the install folder");
    return plan;
  }
  // With kTrialStarts at 2, a record at 0 is written as 1 and handed over, at 1 as 2 and handed
  // over, and at 2 it is given up.
  if (record->attempts >= kTrialStarts) {
    drop_record(names.trial);
    recovery.not_started = gave_up(*record, "ended before its window opened, at each of its first " +
                                                std::to_string(record->attempts) + " starts");
    return plan;
  }
  TrialRecord counted = *record;
  ++counted.attempts;
  if (auto written = write_trial_record(names.trial, counted); !written) {
    // An attempt that cannot be counted could be repeated for ever.
    drop_record(names.trial);
    recovery.not_started = gave_up(*record, "was not tried: " + written.error());
    return plan;
  }
  // Returned only after the count reached the disk, so a program that dies at once still used up
  // one attempt.
  plan.hand_over_to = slot / target->executable;
  return plan;
}

StartRecovery start_version_at_start(const std::vector<std::string>& args) {
  std::error_code ec;
  // Resolved through links, so the running folder is the real slot and can match the record's slot
  // name; on failure the recovery has no target and finish_start does nothing.
  auto program = fs::canonical("/proc/self/exe", ec);
  if (ec) return {};
  auto plan = plan_start(program);
  if (!plan.hand_over_to) return std::move(plan.recovery);

  std::vector<std::string> copy = args;
  // With no arguments, the handed-over program gets its own path as argv[0].
  if (copy.empty()) copy.push_back(plan.hand_over_to->string());
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Buffered stdio output would be lost when exec replaces the process.
  std::fflush(nullptr);
  ::execve(plan.hand_over_to->c_str(), argv.data(), environ);
  // Saved before the calls below can change errno.
  const int error = errno;
  // This version runs on; the one on trial is given up at once.
  auto& recovery = plan.recovery;
  // Read again only to name the version in the message; the count written by plan_start is
  // discarded with the record.
  auto record = read_trial_record(siblings_of(recovery.target->root).trial);
  drop_record(siblings_of(recovery.target->root).trial);
  recovery.not_started = "The new version " + (record ? record->version + " " : std::string()) +
                         "could not be started: " + std::strerror(error);
  return std::move(recovery);
}

void attempt_does_not_count(const StartRecovery& recovery) {
  if (!recovery.trial || !recovery.target) return;
  const auto file = siblings_of(recovery.target->root).trial;
  auto record = read_trial_record(file);
  // Only a record that still names this start's slot and has an attempt to take back is changed; a
  // failed write is ignored.
  if (!record || record->slot != recovery.trial->slot || record->attempts == 0) return;
  --record->attempts;
  (void)write_trial_record(file, *record);
}

namespace {

// The install path names a bundle (see current_bundle in bundle_install.cpp:
// the marker decides, the program may be a launcher's).
bool names_a_bundle(const fs::path& named) {
  std::error_code ec;
  // Neither check follows links: the folder and its marker must both be real entries.
  return !named.empty() && fs::is_directory(fs::symlink_status(named, ec)) &&
         fs::is_regular_file(fs::symlink_status(named / kBundleMarker, ec));
}

}  // namespace

std::vector<fs::path> leftovers_beside(const InstallTarget& target) {
  std::vector<fs::path> found;
  const auto named = named_folder(target);
  // If the install path names no bundle, nothing is collected, so nothing is removed.
  if (!names_a_bundle(named)) return found;
  const auto names = siblings_of(target.root);
  auto record = read_trial_record(names.trial);
  // For a root /opt/app, this matches ".app-3" and the probe prefix matches ".app.probe-1"; the
  // record ".app.trial" matches neither.
  const std::string slot_prefix = "." + target.root.filename().string() + "-";
  const std::string probe_prefix = "." + target.root.filename().string() + ".probe-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target.root.parent_path(), ec)) {
    const auto& path = entry.path();
    const auto name = path.filename().string();
    // The folder the install path names and the slot on trial are kept even when their names match
    // a prefix.
    if (path == named || (record && name == record->slot)) continue;
    if (name.starts_with(slot_prefix) || path == names.staging || name.starts_with(names.next_link.filename().string()) ||
        name == names.trial.filename().string() + ".tmp" ||
        path == names.previous || name.starts_with(probe_prefix))
      found.push_back(path);
  }
  return found;
}

void remove_leftovers(const InstallTarget& target, const BundleFiles& files) {
  for (const auto& path : leftovers_beside(target)) {
    // Checked again before each: the install path must still name a bundle.
    const auto named = named_folder(target);
    // One failed check stops the whole pass and leaves the remaining paths in place.
    if (!names_a_bundle(named) || path == named) return;
    files.remove_all(path);
  }
}

Status confirm_version_on_trial(const StartRecovery& recovery, const BundleFiles& files) {
  if (!recovery.trial || !recovery.target) return ok_status();
  const auto names = siblings_of(recovery.target->root);
  // This version has passed setup: the install path names it from now on,
  // and only then does the count go.
  if (named_folder(*recovery.target) != recovery.running_folder) {
    // A failed switch returns before the record is dropped, so the next start sees the same trial.
    if (auto pointed = point_install_path_at(*recovery.target, recovery.running_folder, files); !pointed) return pointed;
  }
  auto record = read_trial_record(names.trial);
  // Dropped only while it still names this start's slot.
  if (record && record->slot == recovery.trial->slot) drop_record(names.trial);
  return ok_status();
}

void finish_start(const platform::AppHandle& app, StartRecovery recovery, const BundleFiles& files) {
  if (!recovery.target) return;
  if (auto confirmed = confirm_version_on_trial(recovery, files); !confirmed)
    std::fprintf(stderr, "tovaren: %s\n", confirmed.error().c_str());
  // Held in a shared_ptr so that the task, which is copied with its captures, shares one recovery.
  auto shared = std::make_shared<StartRecovery>(std::move(recovery));
  app->spawn([app, shared, files] {
    remove_leftovers(*shared->target, files);
    if (shared->not_started) show_install_failure(*app, *shared->not_started);
  });
}

}  // namespace tovaren::updates
