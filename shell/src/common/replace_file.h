// Puts new contents in place of a file in one step: the text goes to a
// temporary file beside it, reaches the disk, and is then renamed over the
// file, so that after a crash the file holds the old text or the new one,
// never a part.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tovaren {

// `temporary` must be on the same file system as `target`; it is made or
// overwritten, and given `mode` whatever the file-creation mask. On failure
// `target` is as it was (the temporary file may remain) and the error names
// the system's reason.
Status replace_file_contents(const std::filesystem::path& target, const std::filesystem::path& temporary,
                             std::string_view text, mode_t mode);

}  // namespace tovaren
