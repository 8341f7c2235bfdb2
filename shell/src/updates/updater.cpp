/*
 * Checker::make validates the settings once: the current version must parse, at least one endpoint
 * must exist, every endpoint must be HTTPS, and there must be a client factory. It then builds one
 * HTTP client. check asks the endpoints in order and moves on after a transport, status, body or
 * manifest failure, stopping at the first endpoint that gives a definite answer. A FoundUpdate
 * takes copies of the signature rule, the shared client and the environment's collaborators, so
 * download and install run without the Checker. The archive's signature is checked in download and
 * again in install.
 */
#include "updates/updater.h"

#include "config/app_context.h"
#include "updates/http_status.h"
#include "updates/manifest.h"
#include "updates/program_check.h"

namespace tovaren::updates {

UpdaterEnvironment default_updater_environment() {
  UpdaterEnvironment environment;
  environment.make_client = [](net::ClientSettings settings) { return net::HttpClient::create(std::move(settings)); };
  environment.install_target = running_install_target;
  // The staged program is passed along with its file name under "bin" as the second path.
  environment.program_check = [](const std::filesystem::path& program, const std::string& version) {
    return check_program_runs(program, std::filesystem::path("bin") / program.filename(), version);
  };
  environment.platform_keys = platform_keys_for_this_build();
  return environment;
}

// ---- The check

namespace {

constexpr std::string_view kNoValidManifest = "Could not fetch a valid release JSON from the remote";

// Inclusive on both ends. A 204 status is handled before this test.
bool is_success(int status) { return status >= 200 && status <= 299; }

Result<url::Url> https_url(const std::string& text, std::string_view what) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return Result<url::Url>::failure("invalid " + std::string(what) + " \"" + text + "\": " + parsed.error());
  if (parsed->scheme() != "https")
    return Result<url::Url>::failure("the " + std::string(what) + " must use HTTPS: " + text);
  return parsed;
}

}  // namespace

UpdaterSettings updater_settings_from(const config::AppContext& context) {
  return UpdaterSettings{context.updates.endpoints, context.updates.pubkey, context.updates.signed_version_required,
                         context.updates.test_ca_file, context.settings.version};
}

std::string updater_user_agent(const std::string& current_version) {
  return "TovarenUpdater/" + current_version;
}

// The version is parsed before the endpoints are checked, so an unparsable version fails even when
// no endpoint is configured.
Result<Checker> Checker::make(const UpdaterSettings& settings, const UpdaterEnvironment& environment) {
  using R = Result<Checker>;
  Checker checker;
  checker.settings_ = settings;
  checker.environment_ = environment;
  auto current = semver::parse_version(settings.current_version);
  if (!current) return R::failure(current.error());
  checker.current_ = std::move(*current);
  if (settings.endpoints.empty()) return R::failure("no update endpoint is configured");
  // The first bad endpoint fails the whole make call, so there is never a partial endpoint list.
  for (const auto& endpoint : settings.endpoints) {
    auto url = https_url(endpoint, "update endpoint");
    if (!url) return R::failure(url.error());
    checker.endpoints_.push_back(std::move(*url));
  }
  if (!environment.make_client) return R::failure("no HTTP client in this build");

  net::ClientSettings client_settings;
  client_settings.user_agent = updater_user_agent(settings.current_version);
  client_settings.connect_timeout = environment.check_timeout;
  client_settings.request_timeout = environment.check_timeout;
  // No cookie provider is given to the client. Both the connect and request timeouts use the check
  // timeout.
  client_settings.cookies = nullptr;
  // The system's CA store is replaced only when a file is named.
  if (!settings.ca_file.empty()) client_settings.ca_file = settings.ca_file;
  auto client = environment.make_client(std::move(client_settings));
  if (!client) return R::failure(client.error());
  checker.client_ = std::move(*client);
  return checker;
}

Result<std::optional<FoundUpdate>> Checker::check() const {
  using R = Result<std::optional<FoundUpdate>>;
  // Holds only the most recent endpoint's failure. When every endpoint fails, this is the text
  // returned.
  std::string last_error;
  for (const auto& endpoint : endpoints_) {
    net::Request request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}};
    request.timeout = environment_.check_timeout;
    auto response = client_->send(request);
    if (!response) {
      last_error = response.error().text;
      continue;
    }
    // A 204 status means that no update is offered, and the remaining endpoints are not asked.
    if (response->status == 204) return std::optional<FoundUpdate>{};
    if (!is_success(response->status)) {
      last_error = kNoValidManifest;
      continue;
    }
    if (response->body_error) {
      last_error = response->body_error->text;
      continue;
    }
    auto manifest = read_manifest(response->body);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    auto offer = select_offer(*manifest, current_, environment_.platform_keys);
    // A failed offer selection or a non-HTTPS download address is final and is not retried on
    // another endpoint.
    if (!offer) return R::failure(offer.error());
    if (!*offer) return std::optional<FoundUpdate>{};
    auto archive_url = https_url((*offer)->url, "update download address");
    if (!archive_url) return R::failure(archive_url.error());

    FoundUpdate found;
    found.version = semver::to_string((*offer)->version);
    found.current_version = semver::to_string(current_);
    found.download_timeout = environment_.download_timeout;
    // The parsed announced version is kept, because the signature check compares it with the
    // signed version.
    found.announced_ = (*offer)->version;
    found.url_ = archive_url->href();
    found.signature_ = std::move((*offer)->signature);
    found.rule_ = SignatureRule{settings_.public_key_base64, settings_.signed_version_required};
    // The FoundUpdate shares the Checker's client through the shared pointer.
    found.client_ = client_;
    found.install_target_ = environment_.install_target;
    found.files_ = environment_.files;
    found.program_check_ = environment_.program_check;
    found.limits_ = environment_.limits;
    return std::optional<FoundUpdate>{std::move(found)};
  }
  return R::failure(last_error);
}

// ---- The download

Result<std::string> FoundUpdate::download() const {
  using R = Result<std::string>;
  // The URL was stored as an href string, so it is parsed again here.
  auto url = url::Url::parse(url_);
  if (!url) return R::failure(url.error());
  net::Request request;
  request.url = std::move(*url);
  request.headers = {{"Accept", "application/octet-stream"}};
  request.timeout = download_timeout;
  // The client enforces this size limit while the body arrives, and reports TooLarge when it is
  // exceeded.
  request.max_body_bytes = limits_.archive_bytes;
  auto response = client_->send(request);
  if (!response) return R::failure(response.error().text);
  if (response->status < 200 || response->status > 299)
    return R::failure("Download request failed with status: " + status_line(response->status));
  if (response->body_error) {
    if (response->body_error->kind == net::HttpErrorKind::TooLarge)
      return R::failure("The update archive is larger than " + std::to_string(limits_.archive_bytes / kMiB) + " MiB");
    return R::failure(response->body_error->text);
  }
  // The bytes are returned only after the signature and the signed version both hold.
  if (auto verified = check_update_signature(rule_, response->body, signature_, announced_); !verified)
    return R::failure(verified.error());
  return std::move(response->body);
}

// ---- The install and the restart

Result<StagedUpdate> FoundUpdate::install(std::string_view archive) const {
  using R = Result<StagedUpdate>;
  // The bytes were checked at the end of the download; they are checked again
  // because this is the last moment before they become the program.
  if (auto verified = check_update_signature(rule_, archive, signature_, announced_); !verified)
    return R::failure(verified.error());
  // The signature is checked before the install target is resolved, so an unsigned archive fails
  // even in a build that cannot install.
  if (!install_target_) return R::failure("This build cannot install updates");
  auto target = install_target_();
  if (!target) return R::failure(target.error());
  if (!program_check_) return R::failure("This build cannot check a new program");
  return stage_update(archive, *target, version, program_check_, limits_, files_);
}

void FoundUpdate::restart_into(platform::App& app, const StagedUpdate&) const {
  // The program that runs now starts again and hands over to the staged
  // version; the install path still names this one, so there is nothing to
  // take back when that start fails.
  app.restart([](int) { return false; });
}

// Returns nothing when there is no install target or it cannot be resolved. A missing reason
// therefore does not promise that an install will succeed.
std::optional<NotReplaceable> why_updates_cannot_install(const UpdaterEnvironment& environment) {
  if (!environment.install_target) return std::nullopt;
  auto target = environment.install_target();
  if (!target) return std::nullopt;
  return why_install_cannot_be_replaced(*target, environment.files);
}

}  // namespace tovaren::updates
