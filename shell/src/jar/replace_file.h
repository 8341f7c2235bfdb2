// Puts new contents in place of a file in one step: the text goes to a
// temporary file beside it, which is then renamed over the file.
#pragma once

#include <filesystem>
#include <string_view>

namespace tovaren::jar {

// The temporary file: `target` with its extension replaced by "tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// True when `target` now holds `text` with permission bits 0600. On false,
// `target` is as it was; the temporary file may remain.
bool replace_file(const std::filesystem::path& target, std::string_view text);

}  // namespace tovaren::jar
