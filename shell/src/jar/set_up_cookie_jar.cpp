/*
 * Makes the data directory, names the jar file after the remote host and loads the jar from that
 * file.
 */
#include "jar/set_up_cookie_jar.h"

#include "jar/load_cookie_jar.h"

namespace tovaren::jar {

std::filesystem::path cookie_path_for(const std::filesystem::path& app_data_dir, const url::Url& remote) {
  // A host "x.y" gives "cookies-x.y.json"; a remote without a host gives "cookies-.json".
  return app_data_dir / ("cookies-" + remote.host().value_or("") + ".json");
}

JarSetup set_up_cookie_jar(const std::filesystem::path& app_data_dir, const url::Url& remote, Clock clock) {
  // With all missing parents, bits 0777 less the file-creation mask.
  std::error_code ignored;
  // The error is dropped; loading and saving meet the missing directory later.
  std::filesystem::create_directories(app_data_dir, ignored);
  JarSetup setup;
  setup.cookie_path = cookie_path_for(app_data_dir, remote);
  setup.jar = load_cookie_jar(setup.cookie_path, std::move(clock));
  return setup;
}

}  // namespace tovaren::jar
