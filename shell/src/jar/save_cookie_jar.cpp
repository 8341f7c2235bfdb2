/*
 * Renders the store's persistent cookies inside the jar's with_store call, then swaps the text
 * into the jar file.
 */
#include "jar/save_cookie_jar.h"

#include <exception>

#include "jar/jar_file_format.h"
#include "jar/replace_file.h"

namespace tovaren::jar {

bool save_cookie_jar(CookieJar& jar, const std::filesystem::path& path) {
  return jar.with_store([&](const CookieStore& store, Instant now) {
    std::string text;
    try {
      // A render that throws ends the save before replace_file runs.
      text = render_jar_file(store.persistent_cookies(now));
    } catch (const std::exception&) {
      return false;  // nothing touched
    }
    return replace_file(path, text);
  });
}

}  // namespace tovaren::jar
