// What a start does about an update that was interrupted or taken back: it
// runs first in setup, before anything else touches the bundle, and costs a
// few stat calls when there is nothing to do.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "updates/bundle_install.h"

namespace tovaren::updates {

struct StartRecovery {
  InstallTarget target;
  // The bundle that ran before the last update: removed once this start has
  // passed setup, which proves the new version runs.
  std::vector<std::filesystem::path> leftovers;
  // Why the last update's program could not be started, when it could not.
  std::optional<std::string> not_started;
};

// The bundle that the program at `exe` belongs to. A program started from
// .<name>.old belongs to <name>: that is how an install interrupted between
// its two renames can still be repaired.
std::optional<InstallTarget> install_target_of(const std::filesystem::path& exe);

// Puts the bundle that ran before back at the install path when the path is
// missing, removes an unfinished .<name>.new and reads the not-started note.
// Never removes a folder unless the install path holds a complete bundle.
StartRecovery recover_interrupted_install(const InstallTarget& target, const InstallTestSeam& seam = {});

// The same for the running program; nothing when it is not in a bundle.
StartRecovery recover_interrupted_install_at_start();

// Removes the leftovers, while the install path still holds a complete bundle.
void remove_leftovers(const StartRecovery& recovery, const InstallTestSeam& seam = {});

// After setup has passed: removes the leftovers on a worker, and shows the
// install-failure dialog when the last update's program did not start.
void finish_interrupted_install(const platform::AppHandle& app, StartRecovery recovery);

}  // namespace tovaren::updates
