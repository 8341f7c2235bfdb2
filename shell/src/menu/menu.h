// The native application menu in the language the page shows.
#pragma once

#include <memory>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"
#include "updates/updater.h"

namespace tovaren {

inline constexpr std::string_view kCheckUpdatesId = "tovaren-check-updates";

// The whole menu in the language of `traditional` (use_traditional when
// omitted), as a plain model for the platform to install.
platform::Menu build_menu(bool traditional);
platform::Menu build_menu(const platform::AppHandle& app);

// Builds and installs the menu; the error of the platform when it refused.
Status install_app_menu(const platform::AppHandle& app);

// Every menu event of the application: only the own item does anything; it
// starts an update check with the updater's collaborators.
void handle_menu_event(const platform::AppHandle& app, std::string_view id,
                       const std::shared_ptr<const updates::UpdaterEnvironment>& updater);

// After a language change, on the main thread. A failure keeps the old menu.
void refresh_app_menu(const platform::AppHandle& app);

}  // namespace tovaren
