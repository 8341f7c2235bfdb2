// Turns the scheme handler's key into a file of the site table and its media
// type: the lookup rules that the page's addresses rely on.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "site/asset_table.h"

namespace tovaren::site {

struct ResolvedAsset {
  std::string body;
  std::string mime_type;
  std::string table_key;  // the entry that was found
  bool valid_utf8 = false;  // known to be valid UTF-8 (every ".html" entry is made so)
};

// The key that the scheme handler asks the resolver for, from the request
// path: every leading "/" dropped, "index.html" added to an empty path or
// one that ends in "/".
std::string key_for_request_path(std::string_view path);

// The name that a key asks for: one trailing "/" dropped, percent-decoded,
// read as UTF-8 with invalid sequences replaced, "index.html" when empty,
// else one leading "/" dropped.
std::string asset_name_for_key(std::string_view key);

// The table keys tried for a name, in order.
std::array<std::string, 4> candidate_keys(std::string_view name);

// The first candidate that exists and decodes; ".html" bodies come back as
// valid UTF-8. None when even the home page is missing.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view key);

}  // namespace tovaren::site
