// The compiled application context: every setting of the program is fixed at
// build time and read-only for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "semver/semver.h"

namespace tovaren::site { class AssetTable; }

namespace tovaren::config {

struct AppSettings {
  std::string product_name;        // "衡枢"
  std::string version;             // "0.1.13"
  std::string identifier;          // reverse-domain, names the data directory
  std::string service_host;        // host of the remote service and of the update endpoint
  std::string service_origin;      // "https://" + service_host
  std::string test_ca_file;        // test builds only: extra trust anchor for the service
};

struct UpdateSettings {
  std::vector<std::string> endpoints;  // one HTTPS URL: service origin + "/download/latest.json"
  std::string pubkey;                  // Base64 of a minisign public-key file
  bool signed_version_required = true;
  // "passive". Read by nothing here: it governs only a Windows installer, and
  // stays so that the configuration says the same on every platform.
  std::string windows_install_mode;
  std::string test_ca_file;            // test builds only: extra trust anchor
};

// Read by no code of the shell: the package information belongs to the
// packaging. Making it is what checks, once at start, that the version text
// is a semantic version; a build whose version does not parse ends there.
struct PackageInfo {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Packaging settings: no code of the running program reads them; they are
// carried so that the compiled configuration is the whole configuration.
struct BundleSettings {
  std::vector<std::string> icons;
  std::string minimum_macos_version;
  int dmg_width = 0, dmg_height = 0;
  int dmg_app_x = 0, dmg_app_y = 0, dmg_link_x = 0, dmg_link_y = 0;
};

// The grant of native commands to page script: none, for every window. Read
// by nothing because there is nothing to grant: the platform layer has no
// page-to-native channel at all (the private scheme and navigation are the
// only ways in). Kept empty so that the configuration states the grant.
struct Permissions {
  std::vector<std::string> granted;
};

struct AppContext {
  AppSettings settings;
  const site::AssetTable* assets = nullptr;  // read-only data of the program
  PackageInfo package;
  BundleSettings bundle;
  UpdateSettings updates;
  const std::uint8_t* default_icon_rgba = nullptr;  // 32 x 32 x 4 bytes
  Permissions permissions;
};

}  // namespace tovaren::config
