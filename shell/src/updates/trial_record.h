// The trial record beside the install path (.<name>.trial): which slot holds a
// version that has not yet passed setup, and how many starts have tried it.
// Written whole to a temporary name and renamed into place, so that a kill
// leaves the old record or the new one, never half of one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace tovaren::updates {

struct TrialRecord {
  std::string version;
  std::string slot;  // the slot's name beside the install path
  int attempts = 0;  // starts that handed over to the slot's program
  bool operator==(const TrialRecord&) const = default;
};

// Nothing when there is no record or it cannot be read as one.
std::optional<TrialRecord> read_trial_record(const std::filesystem::path& file);
Status write_trial_record(const std::filesystem::path& file, const TrialRecord& record);

}  // namespace tovaren::updates
