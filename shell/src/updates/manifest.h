// The update manifest that the update endpoint answers with, and the choice
// of what it offers to this build.
#pragma once

#include "common/rfc3339.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "semver/semver.h"

namespace tovaren::updates {

struct ManifestEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct Manifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<UtcInstant> pub_date;
  // Present when the manifest has `platforms`; then the top-level url and
  // signature are not read.
  std::optional<std::map<std::string, ManifestEntry>> platforms;
  ManifestEntry top_level;  // both set when `platforms` is absent
};

// Fails with the reader's description when the body is not a usable manifest.
Result<Manifest> read_manifest(std::string_view body);

// The keys under which this build looks in `platforms`, best first.
std::vector<std::string> platform_keys_for_this_build();

struct Offer {
  semver::Version version;
  std::string url;
  std::string signature;
};

// Nothing unless the manifest's version ranks above `running`; then the entry
// of the first key that gives both url and signature (or the top-level pair),
// or a failure that names the keys tried.
Result<std::optional<Offer>> select_offer(const Manifest& manifest, const semver::Version& running,
                                          const std::vector<std::string>& keys);

}  // namespace tovaren::updates
