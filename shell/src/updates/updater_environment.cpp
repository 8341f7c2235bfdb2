/*
 * Builds an environment with the HTTP client factory, the running install target and this build's
 * platform keys. All other fields keep their declared defaults.
 */
#include "updates/manifest.h"
#include "updates/updater.h"

namespace tovaren::updates {

UpdaterEnvironment default_updater_environment() {
  UpdaterEnvironment environment;
  environment.make_client = [](net::ClientSettings settings) { return net::HttpClient::create(std::move(settings)); };
  environment.install_target = running_install_target;
  environment.platform_keys = platform_keys_for_this_build();
  return environment;
}

}  // namespace tovaren::updates
