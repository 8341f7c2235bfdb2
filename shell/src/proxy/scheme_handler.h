// The handler of the private scheme tovaren://app/: the page-language report,
// the hand-over of service paths to the API proxy, and the site's own files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "menu/menu.h"
#include "platform/platform.h"
#include "proxy/api_proxy.h"

namespace tovaren {
namespace site { class AssetTable; }

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'self'; frame-src 'none'; "
    "form-action 'self'; worker-src 'self'";
inline constexpr std::string_view kNotFoundText = "找不到这个页面";

// What the handler hands work to. As constructed, the program's own: the API
// proxy, run as a task on the runtime, and the rebuild of the native menu.
struct SchemeServices {
  std::function<void(const platform::AppHandle&, platform::SchemeRequest, platform::Responder)> proxy =
      proxy_api_request;
  std::function<void(const platform::AppHandle&)> refresh_menu = refresh_app_menu;
};

// The scheme's handler: run_shell registers it over the program's services.
// Every request gets exactly one answer: here, or from the proxy task that
// takes the responder.
void serve_site_request(const platform::AppHandle& app, platform::SchemeRequest request,
                        platform::Responder responder, const SchemeServices& services = {});

// The path of a request URI: its path and query (proxy_target) less the
// query, not decoded; "/" when empty.
std::string scheme_request_path(std::string_view uri);

enum class SchemeRoute { LanguageReport, Proxy, SiteFile };

// Decided on the undecoded path alone; the method plays no part. Service
// paths are the ones the API proxy forwards (is_proxied_path).
SchemeRoute route_for_path(std::string_view path);

// The answer for a site file: the file with the statistics element in pages,
// its type and the fixed policy, or 404 when not even the home page exists.
platform::Answer site_file_answer(const site::AssetTable* table, std::string_view path);

}  // namespace tovaren
