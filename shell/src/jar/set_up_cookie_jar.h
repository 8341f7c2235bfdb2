// Setup's jar steps: make the application data directory, name the jar file
// after the remote host, load the jar from it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "jar/cookie_jar.h"
#include "url/url.h"

namespace tovaren::jar {

// "cookies-" + the remote origin's host + ".json" in the data directory.
std::filesystem::path cookie_path_for(const std::filesystem::path& app_data_dir, const url::Url& remote);

struct JarSetup {
  std::filesystem::path cookie_path;
  std::shared_ptr<CookieJar> jar;  // for the HTTP client and for Proxy
};

// Never fails: a directory that cannot be made is ignored (saves then fail
// quietly), and a missing or unreadable file gives an empty jar.
JarSetup set_up_cookie_jar(const std::filesystem::path& app_data_dir, const url::Url& remote,
                           Clock clock = std::chrono::system_clock::now);

}  // namespace tovaren::jar
