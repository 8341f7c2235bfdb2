// Unpacking a signed update archive (a gzip-compressed tar of the install
// folder) into an empty folder, refusing every entry that could reach outside
// it or that is not a plain file, folder or contained link.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "updates/update_limits.h"

namespace tovaren::updates {

// `into` must exist, be empty and be reachable without symbolic links. The
// archive is measured before anything is written: more entries or file bytes
// than `limits` allow, or more bytes than the file system has free, refuse it
// with `into` still empty. Failure texts name entries relative to `into`.
Status unpack_bundle_archive(std::string_view gzip_tar, const std::filesystem::path& into,
                             const UpdateLimits& limits = {});

}  // namespace tovaren::updates
