/*
 * Fills an AppContext from values the build defines as macros; test builds may also override the
 * version and the update origin from the environment. The settings come first because the package
 * information is derived from the version text. Parsing that text is the one step that can fail,
 * and a failure returns before anything after it is filled. The assets point at the site table
 * compiled into the program, and the icon points at the generated RGBA array.
 */
#include "config/generated_context.h"

#include <cstdint>
#include <cstdlib>

#include TOVAREN_SITE_TABLE_HEADER
#include "semver/semver.h"

// Defined by a generated source; 4096 bytes are 32 x 32 pixels of four bytes each.
extern const std::uint8_t tovaren_default_icon_rgba[4096];

namespace tovaren::config {

Result<AppContext> generated_context() {
  AppContext context;

  AppSettings& settings = context.settings;
  settings.product_name = TOVAREN_PRODUCT_NAME;
  settings.version = TOVAREN_VERSION;
#ifdef TOVAREN_E2E
  // Test builds only: lets a test play an older or a broken release.
  if (const char* version = std::getenv("TOVAREN_E2E_VERSION")) settings.version = version;
#endif
  settings.identifier = TOVAREN_APP_IDENTIFIER;
  settings.service_host = TOVAREN_SERVICE_HOST;
  settings.service_origin = TOVAREN_SERVICE_ORIGIN;
  settings.test_ca_file = TOVAREN_CA_FILE;

  context.assets = &web_site_table();

  // The parse reads settings.version, so in a test build the overridden version is what gets
  // checked; text that does not parse makes the whole context fail, with the version quoted in the
  // message.
  auto version = semver::parse_version(settings.version);
  if (!version) return Result<AppContext>::failure("version " + settings.version + ": " + version.error());
  context.package = PackageInfo{TOVAREN_PRODUCT_NAME, version.value(), "", "衡枢桌面端", "tovaren-desktop"};

  context.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
  context.bundle.minimum_macos_version = "10.13";
  context.bundle.dmg_width = 660;
  context.bundle.dmg_height = 400;
  context.bundle.dmg_app_x = 180;
  context.bundle.dmg_app_y = 170;
  context.bundle.dmg_link_x = 480;
  context.bundle.dmg_link_y = 170;

  UpdateSettings& updates = context.updates;
  // The update endpoint follows the service origin unless a test build replaces the whole origin;
  // the path below is appended to whatever text the origin holds.
  std::string update_origin = TOVAREN_SERVICE_ORIGIN;
#ifdef TOVAREN_E2E
  if (const char* origin = std::getenv("TOVAREN_E2E_UPDATE_ORIGIN")) update_origin = origin;
#endif
  updates.endpoints = {update_origin + "/download/latest.json"};
  updates.pubkey = TOVAREN_UPDATE_PUBKEY;
  updates.signed_version_required = true;
  updates.windows_install_mode = "passive";
  updates.test_ca_file = TOVAREN_CA_FILE;

  context.default_icon_rgba = tovaren_default_icon_rgba;
  return context;
}

}  // namespace tovaren::config
