// The self-update facility: asks the update endpoint for the manifest,
// downloads an offered archive into memory and installs it. What it talks to
// (its HTTP client, the install it replaces, the file operations and the
// check run of a new program) comes in as an UpdaterEnvironment, which the
// program's start makes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "semver/semver.h"
#include "updates/bundle_install.h"
#include "updates/update_limits.h"
#include "updates/update_signature.h"

namespace tovaren::config { struct AppContext; }

namespace tovaren::updates {

using ClientFactory = std::function<Result<std::shared_ptr<net::HttpClient>>(net::ClientSettings)>;

struct UpdaterEnvironment {
  // Makes the updater's own HTTP client; it is never given a cookie provider.
  ClientFactory make_client;
  std::function<Result<InstallTarget>()> install_target;
  BundleFiles files;            // the file operations of an install
  ProgramCheck program_check;   // runs a staged program in its check mode
  UpdateLimits limits;
  std::vector<std::string> platform_keys;
  std::chrono::milliseconds check_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds download_timeout{std::chrono::seconds(600)};
};

// The shipped collaborators: net::HttpClient, the bundle of the running
// executable, the system's file calls, check_program_runs, this build's
// platform keys, 30 s and 600 s.
UpdaterEnvironment default_updater_environment();

// What the updater takes from the application context.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key_base64;
  bool signed_version_required = true;
  std::string ca_file;          // a CA to trust instead of the system's; empty in the shipped program
  std::string current_version;  // the program's own
};
UpdaterSettings updater_settings_from(const config::AppContext& context);

std::string updater_user_agent(const std::string& current_version);

class FoundUpdate {
 public:
  std::string version;          // announced, plain ("0.1.14")
  std::string current_version;  // running, plain ("0.1.13")
  std::chrono::milliseconds download_timeout{std::chrono::seconds(600)};

  // The archive, whole, once the download is complete and its signature
  // holds. An archive larger than the limit is refused while it arrives.
  Result<std::string> download() const;
  // Checks the signature again, then stages the new version beside the
  // running one (stage_update); the install path is not touched.
  Result<StagedUpdate> install(std::string_view archive) const;
  // Starts the program again: its start hands over to the staged version.
  void restart_into(platform::App& app, const StagedUpdate& staged) const;

 private:
  friend class Checker;
  semver::Version announced_;
  std::string url_;
  std::string signature_;
  SignatureRule rule_;
  std::shared_ptr<net::HttpClient> client_;
  std::function<Result<InstallTarget>()> install_target_;
  BundleFiles files_;
  ProgramCheck program_check_;
  UpdateLimits limits_;
};

// Why no update can be installed here, when none can: the install belongs to
// another user, or cannot be replaced on its file system. A program outside
// any bundle (a build tree) gets nothing here; its install fails with the
// reason instead.
std::optional<NotReplaceable> why_updates_cannot_install(const UpdaterEnvironment& environment);

class Checker {
 public:
  static Result<Checker> make(const UpdaterSettings& settings, const UpdaterEnvironment& environment);
  // No update, a found update, or a failure with its description.
  Result<std::optional<FoundUpdate>> check() const;

 private:
  UpdaterSettings settings_;
  UpdaterEnvironment environment_;
  semver::Version current_;
  std::vector<url::Url> endpoints_;
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace tovaren::updates
