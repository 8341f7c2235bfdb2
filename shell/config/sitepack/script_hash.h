// Content-security hashes of the site's scripts.
#pragma once

#include <string>
#include <string_view>

namespace tovaren::sitepack {

// "'sha256-" + standard Base64 of the SHA-256 digest + "'" (53 characters).
std::string script_hash(std::string_view bytes);

bool is_script_key(std::string_view key);  // the name ends in ".js"

}  // namespace tovaren::sitepack
