#include "main/setup_app.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "config/app_context.h"
#include "jar/jar_file.h"
#include "main/language_script.h"
#include "main/remote_origin.h"
#include "menu/menu.h"
#include "net/http_client.h"
#include "state/proxy_state.h"
#include "signin/navigation_policy.h"
#include "updates/start_recovery.h"
#include "updates/update_check.h"

namespace tovaren {
namespace {

constexpr platform::Rgba kBackground{0xF8, 0xEE, 0xDE, 0xFF};

// Fatal roads end the run before any window opens.
Status fatal(const platform::AppHandle& app, const std::string& message) {
  std::cerr << message << std::endl;
  app->quit(101);
  return ok_status();
}

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

Status setup_app(const platform::AppHandle& app, std::shared_ptr<const updates::UpdaterEnvironment> updater,
                 updates::StartRecovery start) {
  auto context = app->state<config::AppContext>();
  if (!context) return fail_status("application context missing");
  const auto& settings = context->settings;

  // User agent.
  std::string agent = user_agent(settings.version);

  // Remote origin.
  auto remote = choose_remote_origin(read_env("TOVAREN_REMOTE"), settings.service_origin, settings.service_host);
  if (!remote) return fatal(app, remote.error());

  // Application data directory.
  auto data_dir = app->app_data_dir();
  if (!data_dir) return fatal(app, "找不到应用数据目录: " + data_dir.error());

  // The jar: a directory that cannot be made only means saves fail later.
  auto [cookie_path, cookies] = jar::set_up_cookie_jar(data_dir.value(), remote.value());

  // The one HTTP client of the run.
  net::ClientSettings client_settings;
  client_settings.user_agent = agent;
  client_settings.cookies = cookies;
  if (!settings.test_ca_file.empty()) client_settings.ca_file = settings.test_ca_file;
  auto client = net::HttpClient::create(std::move(client_settings));
  if (!client) return fatal(app, "建不起网络客户端: " + client.error());

  // Shell state.
  app->manage(std::make_shared<Proxy>(Proxy{remote.value(), cookie_path, client.value(), cookies}));

  // Native menu and its events.
  if (auto installed = install_app_menu(app); !installed) return installed;
  std::weak_ptr<platform::App> weak_app = app;
  app->on_menu_event([weak_app, updater](const std::string& id) {
    if (auto strong = weak_app.lock()) handle_menu_event(strong, id, updater);
  });

  // First update check, in the background.
  start_update_check(app, false, updater);

  // The main window.
  platform::WindowSettings window;
  window.label = "main";
  window.url = "tovaren://app/";
  window.title = settings.product_name;
  window.width = 1200;
  window.height = 820;
  window.min_width = 380;
  window.min_height = 560;
  window.background = kBackground;
  window.title_bar_transparent = true;
  window.start_script = std::string(kLanguageScript) + "\n";
  window.navigation_hook = [weak_app](const std::string& url) {
    auto strong = weak_app.lock();
    return strong && route_navigation_text(strong, url);
  };
  if (auto made = app->create_window(std::move(window)); !made) return made;

  // This version has passed setup: a version on trial becomes the installed
  // one, and what no longer runs goes, in the background.
  updates::finish_start(app, std::move(start), updater->files);

  // The window lives on in the platform; others find it by its label.
  return ok_status();
}

}  // namespace tovaren
