// Writing the jar's persistent cookies to the jar file.
#pragma once

#include <filesystem>

#include "jar/cookie_jar.h"

namespace tovaren::jar {

// Renders the persistent, unexpired cookies and puts the text in place of
// `path`, all under the jar's lock. False when the save was dropped; the old
// file is then intact and nothing is reported.
bool save_cookie_jar(CookieJar& jar, const std::filesystem::path& path);

}  // namespace tovaren::jar
