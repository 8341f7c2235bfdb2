/*
 * Turns the update endpoint's JSON body into a Manifest and then picks what it offers to this
 * build. read_manifest checks `version`, `notes` and `pub_date`, then takes one of two shapes. One
 * is a `platforms` object whose entries may each lack a url or signature. The other is a top-level
 * url and signature that must both be set. platform_keys_for_this_build gives the keys to try,
 * best first, and select_offer takes the manifest, the running version and those keys, and returns
 * no offer, an offer, or a failure.
 */
#include "updates/manifest.h"

#include <nlohmann/json.hpp>

#include "common/rfc3339.h"

namespace tovaren::updates {
namespace {

using nlohmann::json;

// A string member, nothing for an absent or null one; false for another type.
bool optional_string(const json& object, const char* name, std::optional<std::string>& out) {
  auto it = object.find(name);
  // An absent or null member leaves `out` untouched and still counts as success, so callers see it
  // as an unset optional.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

Result<Manifest> unusable(std::string why) { return Result<Manifest>::failure(std::move(why)); }

}  // namespace

Result<Manifest> read_manifest(std::string_view body) {
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::exception& e) {
    return unusable(e.what());
  }
  if (!doc.is_object()) return unusable("invalid type: the update manifest must be a JSON object");

  Manifest m;
  auto version = doc.find("version");
  if (version == doc.end()) return unusable("missing field `version`");
  if (!version->is_string()) return unusable("invalid type: `version` must be a string");
  auto parsed = semver::parse_version_ignoring_v(version->get_ref<const std::string&>());
  // The version parser's own error text becomes the manifest's failure.
  if (!parsed) return unusable(parsed.error());
  m.version = std::move(*parsed);

  if (!optional_string(doc, "notes", m.notes)) return unusable("invalid type: `notes` must be a string");

  std::optional<std::string> pub_date;
  if (!optional_string(doc, "pub_date", pub_date)) return unusable("invalid type: `pub_date` must be a string");
  if (pub_date) {
    m.pub_date = parse_rfc3339(*pub_date);
    // A `pub_date` that is present but not RFC 3339 rejects the whole manifest, not just the date.
    if (!m.pub_date) return unusable("invalid `pub_date`: \"" + *pub_date + "\" is not an RFC 3339 date-time");
  }

  auto platforms = doc.find("platforms");
  if (platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return unusable("invalid type: `platforms` must be an object");
    // The map is created even for an empty `platforms` object. select_offer then fails naming the
    // keys instead of falling back to the top-level pair.
    m.platforms.emplace();
    for (const auto& [key, value] : platforms->items()) {
      ManifestEntry entry;
      if (value.is_object()) {
        // A malformed member only disqualifies its own entry.
        if (!optional_string(value, "url", entry.url)) entry.url.reset();
        if (!optional_string(value, "signature", entry.signature)) entry.signature.reset();
      }
      m.platforms->emplace(key, std::move(entry));
    }
    // Returning here means the top-level url and signature are never read when `platforms` is
    // given.
    return m;
  }

  if (!optional_string(doc, "url", m.top_level.url)) return unusable("invalid type: `url` must be a string");
  // A null url ends here too, since optional_string leaves it unset.
  if (!m.top_level.url) return unusable("the `url` field was not set on the updater response");
  if (!optional_string(doc, "signature", m.top_level.signature))
    return unusable("invalid type: `signature` must be a string");
  if (!m.top_level.signature) return unusable("the `signature` field was not set on the updater response");
  return m;
}

std::vector<std::string> platform_keys_for_this_build() {
#if defined(__x86_64__)
  const std::string arch = "x86_64";
#elif defined(__aarch64__)
  const std::string arch = "aarch64";
#else
#error "no update platform name for this processor"
#endif
#if defined(__APPLE__)
  const std::string system = "darwin";
#else
  const std::string system = "linux";
#endif
  // On x86_64 Linux this yields {"linux-x86_64-app", "linux-x86_64"}, and the "-app" key is tried
  // first.
  return {system + "-" + arch + "-app", system + "-" + arch};
}

Result<std::optional<Offer>> select_offer(const Manifest& manifest, const semver::Version& running,
                                          const std::vector<std::string>& keys) {
  using R = Result<std::optional<Offer>>;
  // An equal or older version yields an empty optional, which is not a failure.
  if (semver::compare_versions(manifest.version, running) <= 0) return std::optional<Offer>{};
  if (!manifest.platforms) {
    // read_manifest only returns a manifest without `platforms` when both top-level fields are
    // set, so both dereferences have values.
    return std::optional<Offer>{Offer{manifest.version, *manifest.top_level.url, *manifest.top_level.signature}};
  }
  for (const auto& key : keys) {
    auto it = manifest.platforms->find(key);
    // An entry with only one of url and signature does not stop the search; the next key is tried.
    if (it != manifest.platforms->end() && it->second.url && it->second.signature) {
      return std::optional<Offer>{Offer{manifest.version, *it->second.url, *it->second.signature}};
    }
  }
  std::string tried;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Keys {"a", "b", "c"} give "`a`, `b` or `c`", two keys give "`a` or `b`", and one key gives
    // just "`a`".
    if (i > 0) tried += i + 1 == keys.size() ? " or " : ", ";
    tried += "`" + keys[i] + "`";
  }
  return R::failure("the platform " + tried + " was not found in the response `platforms` object");
}

}  // namespace tovaren::updates
