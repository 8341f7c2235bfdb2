// Whether a program file is one this machine can start: checked before an
// update replaces the running bundle, because a restart into a program that
// cannot run would leave the user with none.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace tovaren::updates {

// An ELF executable must be built for the machine, word size and byte order
// of `reference` (the running program); a script must start with "#!" and
// name an interpreter that exists and may be executed. Anything else is
// refused. The failure text names the program as `shown_as`.
Status check_program_starts_here(const std::filesystem::path& program, const std::filesystem::path& shown_as,
                                 const std::filesystem::path& reference = "/proc/self/exe");

}  // namespace tovaren::updates
