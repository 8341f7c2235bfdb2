// The jar file: the text of `cookies-<host>.json` (a JSON array of cookie
// records in a fixed two-space layout, read strictly), its reading at setup and
// its replacement after every change.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jar/cookie.h"
#include "jar/cookie_jar.h"
#include "url/url.h"

namespace tovaren::jar {

// The whole file text, closing line feed included; "[]\n" for no cookies.
std::string render_jar_file(const std::vector<const StoredCookie*>& cookies);

// A JSON string literal, quotes included.
std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

// Every record of a jar file in file order, or nothing when any part of the
// text breaks the format. Expired records are returned too.
std::optional<std::vector<StoredCookie>> read_jar_file(std::string_view text);

// "cookies-" + the remote origin's host + ".json" in the data directory.
std::filesystem::path cookie_path_for(const std::filesystem::path& app_data_dir, const url::Url& remote);

// Never fails: a missing, unreadable or malformed file gives an empty jar,
// without a word, and the file is left as it is. Records that have expired
// are dropped; a later record replaces an earlier one with the same domain
// text, path text and name.
std::shared_ptr<CookieJar> load_cookie_jar(const std::filesystem::path& path,
                                           Clock clock = std::chrono::system_clock::now);

struct JarSetup {
  std::filesystem::path cookie_path;
  std::shared_ptr<CookieJar> jar;  // for the HTTP client and for Proxy
};

// Setup's jar steps: make the application data directory, name the jar file
// after the remote host, load the jar from it. Never fails: a directory that
// cannot be made is ignored (saves then fail quietly), and a missing or
// unreadable file gives an empty jar.
JarSetup set_up_cookie_jar(const std::filesystem::path& app_data_dir, const url::Url& remote,
                           Clock clock = std::chrono::system_clock::now);

// Renders the persistent, unexpired cookies and puts the text in place of
// `path`, all under the jar's lock. False when the save was dropped; the old
// file is then intact and nothing is reported.
bool save_cookie_jar(CookieJar& jar, const std::filesystem::path& path);

// The temporary file of a replacement: `target` with its extension replaced
// by "tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Puts new contents in place of a file in one step: the text goes to the
// temporary file beside it, which is then renamed over the file. True when
// `target` now holds `text` with permission bits 0600. On false, `target` is
// as it was; the temporary file may remain.
bool replace_file(const std::filesystem::path& target, std::string_view text);

}  // namespace tovaren::jar
