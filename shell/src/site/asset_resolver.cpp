/*
 * Turns a request path into a table key, the key into a decoded name, and the name into four table
 * keys tried in order. The last of them is the home page, so an unknown name still resolves as
 * long as the table holds that page.
 */
#include "site/asset_resolver.h"

#include <algorithm>

#include "site/mime_type.h"
#include "common/percent_decode.h"
#include "common/utf8.h"

namespace tovaren::site {

std::string key_for_request_path(std::string_view path) {
  // For "///", find_first_not_of gives npos, which std::min clamps to the size; the key is then
  // empty and becomes "index.html".
  std::string key(path.substr(std::min(path.size(), path.find_first_not_of('/'))));
  if (key.empty() || key.back() == '/') key += "index.html";
  return key;
}

std::string asset_name_for_key(std::string_view key) {
  if (key.ends_with('/')) key.remove_suffix(1);
  std::string name = repair_utf8(percent_decode(key));
  if (name.empty()) return "index.html";
  if (name.front() == '/') name.erase(0, 1);
  return name;
}

std::array<std::string, 4> candidate_keys(std::string_view name) {
  const std::string base = "/" + std::string(name);
  return {base, base + ".html", base + "/index.html", "/index.html"};
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view key) {
  const std::string name = asset_name_for_key(key);
  // For the name "docs" this tries "/docs", "/docs.html", "/docs/index.html", then "/index.html".
  for (std::string& candidate : candidate_keys(name)) {
    auto body = table.get_embedded_asset(candidate);
    if (!body) continue;  // absent, or a body that does not decode
    ResolvedAsset found;
    found.body = std::move(*body);
    if (candidate.ends_with(".html")) {
      if (!is_valid_utf8(found.body)) found.body = repair_utf8(found.body);
      found.valid_utf8 = true;
    }
    // The type follows the name that was asked for, not the entry found.
    found.mime_type = std::string(mime_type_for(found.body, name));
    found.table_key = std::move(candidate);
    return found;
  }
  return std::nullopt;
}

}  // namespace tovaren::site
