// Reading the jar file at setup.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "jar/cookie_jar.h"

namespace tovaren::jar {

// Never fails: a missing, unreadable or malformed file gives an empty jar,
// without a word, and the file is left as it is. Records that have expired
// are dropped; a later record replaces an earlier one with the same domain
// text, path text and name.
std::shared_ptr<CookieJar> load_cookie_jar(const std::filesystem::path& path,
                                           Clock clock = std::chrono::system_clock::now);

}  // namespace tovaren::jar
