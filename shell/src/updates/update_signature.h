// The rule every update archive passes, at the end of its download and again
// before it is installed: a minisign signature by the release key over the
// archive bytes, whose trusted comment states the version it was signed for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "semver/semver.h"

namespace tovaren::updates {

struct SignatureRule {
  std::string public_key_base64;  // Base64 of the release key's minisign public-key file
  bool signed_version_required = true;
};

// The rest of the first tab-separated field of a trusted comment that begins
// with "version:", or nothing.
std::optional<std::string_view> signed_version_field(std::string_view trusted_comment);

Status check_update_signature(const SignatureRule& rule, std::string_view archive, std::string_view signature_base64,
                              const semver::Version& announced);

}  // namespace tovaren::updates
