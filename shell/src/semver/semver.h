// Semantic versions (semver.org, 2.0.0) and the order in which the updater
// ranks them.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tovaren::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;     // dot-separated identifiers, in order
  std::vector<std::string> build_metadata;  // dot-separated identifiers, in order

  // Exact identity: every part, build metadata included, the same.
  bool operator==(const Version&) const = default;
};

// <valid semver> of the grammar in semver.org, nothing before or after it.
Result<Version> parse_version(std::string_view text);
// The same after dropping every leading "v" (manifests and signed-version
// fields may write "v0.1.14").
Result<Version> parse_version_ignoring_v(std::string_view text);

// The plain form: "1.2.3-rc.1+build.5".
std::string to_string(const Version& version);

// Precedence as Semantic Versioning orders versions, and then, where that
// finds two versions equal, the build metadata ranks them as identifier
// lists: none at all lowest, so that only identical versions compare equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace tovaren::semver
