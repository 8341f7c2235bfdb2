/*
 * Reads and writes the trial record as three text lines, such as "version 2.1", "slot .app-2" and
 * "attempts 1". The reader accepts only a non-empty version, a slot that is a plain name and a
 * whole non-negative count. The writer replaces the file through a ".tmp" sibling.
 */
#include "updates/trial_record.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "common/replace_file.h"

namespace tovaren::updates {
namespace {

// A longer record is cut here, and its later lines are never seen.
constexpr std::size_t kMaxRecordBytes = 4096;

// A slot is a plain name beside the install path: never a path elsewhere.
bool is_plain_name(const std::string& name) {
  // Refuses names that would resolve outside the install path's folder, such as "..", "a/b" or a
  // name containing a null byte.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<TrialRecord> read_trial_record(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxRecordBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  TrialRecord record;
  bool has_attempts = false;
  std::istringstream lines(text);
  // Lines without a space and unknown keys are skipped; when a key repeats, the last line wins.
  for (std::string line; std::getline(lines, line);) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    auto key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "version") record.version = value;
    if (key == "slot") record.slot = value;
    if (key == "attempts") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), record.attempts);
      // "3" is accepted; "3x", "-1", "" and values too large for an int leave has_attempts false.
      has_attempts = ec == std::errc() && end == value.data() + value.size() && record.attempts >= 0;
    }
  }
  if (record.version.empty() || !is_plain_name(record.slot) || !has_attempts) return std::nullopt;
  return record;
}

Status write_trial_record(const std::filesystem::path& file, const TrialRecord& record) {
  const std::string text = "version " + record.version + "\nslot " + record.slot + "\nattempts " +
                           std::to_string(record.attempts) + "\n";
  auto temporary = file;
  // For ".app.trial" this gives ".app.trial.tmp", which leftovers_beside collects if a write
  // leaves it behind.
  temporary += ".tmp";
  // The record decides which program a start runs: on the disk before it counts.
  if (auto written = replace_file_contents(file, temporary, text, 0644); !written)
    return fail_status("Could not write the trial record: " + written.error());
  return ok_status();
}

}  // namespace tovaren::updates
