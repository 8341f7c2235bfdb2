// What a start does about updates. Before anything else it decides which
// program runs: a version on trial (bundle_install.h) is started by the
// version before it, which counts the attempt and hands over by exec, so that
// a new program that dies in the loader or before its window is never the
// only thing a launch reaches. Once a start has passed setup it makes the
// install path name the version that runs, removes what is no longer needed
// and tells the user about an update that did not start. As systemd-boot's
// boot counting and Android's A/B slots do: the version that was known to
// run stays in place until the new one has proved itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "updates/bundle_install.h"
#include "updates/trial_record.h"

namespace tovaren::updates {

// Starts that may hand over to a version on trial before it is given up.
inline constexpr int kTrialStarts = 2;

struct StartRecovery {
  std::optional<InstallTarget> target;
  std::filesystem::path running_folder;  // the bundle folder of this program
  // This start runs the version on trial (it was handed over to).
  std::optional<TrialRecord> trial;
  // Why the last update's version did not start, for the user.
  std::optional<std::string> not_started;
};

struct StartPlan {
  StartRecovery recovery;
  // The program of the version on trial, when this start hands over to it.
  std::optional<std::filesystem::path> hand_over_to;
};

// Reads the trial record and counts the attempt when this start is to hand
// over; gives the version on trial up after kTrialStarts attempts, or when
// its bundle is no longer complete. `program` is this program's real path.
StartPlan plan_start(const std::filesystem::path& program);

// The plan for the running program; hands over by exec when it says so and
// comes back only when exec failed, with the version on trial given up.
StartRecovery start_version_at_start(const std::vector<std::string>& args);

// This start of the version on trial ended for a reason outside the program
// (no display, another instance took the launch): the attempt does not count.
void attempt_does_not_count(const StartRecovery& recovery);

// The part of finish_start that decides: the install path comes to name this
// start's version on trial, then its record goes. Ok when there was no trial.
Status confirm_version_on_trial(const StartRecovery& recovery, const BundleFiles& files = {});

// After setup has passed, on the main thread: the install path comes to name
// the version on trial, the record goes, and on a worker the bundles that no
// longer run are removed; then the install-failure dialog when the last
// update's version did not start. A link that cannot be switched leaves the
// record, so the version before stays at the install path.
void finish_start(const platform::AppHandle& app, StartRecovery recovery, const BundleFiles& files = {});

// Every bundle and temporary name beside the install path that neither the
// install path nor the trial record names; nothing unless the install path
// names a complete bundle.
std::vector<std::filesystem::path> leftovers_beside(const InstallTarget& target);
void remove_leftovers(const InstallTarget& target, const BundleFiles& files = {});

}  // namespace tovaren::updates
