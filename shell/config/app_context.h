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
  std::string ca_file;             // test builds only: extra trust anchor for the service
};

struct UpdateSettings {
  std::vector<std::string> endpoints;  // one HTTPS URL: service origin + "/download/latest.json"
  std::string pubkey;                  // Base64 of a minisign public-key file
  bool signed_version_required = true;
  std::string windows_install_mode;    // "passive"; no effect outside Windows
  std::string ca_file;                 // test builds only: extra trust anchor
};

struct PackageInfo {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string minimum_macos_version;
  int dmg_width = 0, dmg_height = 0;
  int dmg_app_x = 0, dmg_app_y = 0, dmg_link_x = 0, dmg_link_y = 0;
};

struct Permissions {
  // Native commands that page script may invoke: none, for every window.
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
