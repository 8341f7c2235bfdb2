// Whether a program file is one this machine can start: checked before an
// update replaces the running bundle, because a restart into a program that
// cannot run would leave the user with none.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace tovaren::updates {

// An ELF executable must be built for the machine, word size and byte order
// of `reference` (the running program); a script must start with "#!" and
// name an interpreter that exists and may be executed. Anything else is
// refused. The failure text names the program as `shown_as`.
Status check_program_starts_here(const std::filesystem::path& program, const std::filesystem::path& shown_as,
                                 const std::filesystem::path& reference = "/proc/self/exe");

// The program's check mode: started with this argument it loads everything it
// links, opens the libraries it otherwise opens at first use, prints its
// version and ends, before any window or network.
inline constexpr std::string_view kCheckModeArgument = "--version";
inline constexpr std::chrono::seconds kProgramCheckLimit{10};

// Runs `program` in its check mode as a child with nothing of this process
// but an empty standard input and a pipe for its output: no display, no
// session bus, no other descriptor, a fixed PATH, and every symbol bound at
// load. Ok when it ends with status 0 within `limit` and names `version`;
// otherwise the failure names the cause (the loader's message, the status,
// the signal, the time-out), with the program named as `shown_as`.
Status check_program_runs(const std::filesystem::path& program, const std::filesystem::path& shown_as,
                          const std::string& version, std::chrono::milliseconds limit = kProgramCheckLimit);

}  // namespace tovaren::updates
