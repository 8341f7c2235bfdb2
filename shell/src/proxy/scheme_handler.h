// The handler of the private scheme tovaren://app/: the page-language report,
// the hand-over of service paths to the API proxy, and the site's own files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tovaren {
namespace site { class AssetTable; }

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'self'; frame-src 'none'; "
    "form-action 'self'; worker-src 'self'";
inline constexpr std::string_view kNotFoundText = "找不到这个页面";

// What the handler hands work to: the API proxy and the menu refresh.
struct SchemeServices {
  std::function<void(const platform::AppHandle&, platform::SchemeRequest, platform::Responder)> proxy;
  std::function<void(const platform::AppHandle&)> refresh_menu;
};

// Registered by run_shell as the scheme's handler. Every request gets exactly
// one answer: here, or from the proxy task that takes the responder.
void serve_site_request(const platform::AppHandle& app, platform::SchemeRequest request,
                        platform::Responder responder);
// Test seam: the same handler with recorders in place of the proxy and the
// menu refresh.
void serve_site_request_with_test_services(const SchemeServices& services, const platform::AppHandle& app,
                                           platform::SchemeRequest request, platform::Responder responder);

// The path of a request URI: everything after the authority up to "?" or
// "#", not decoded; "/" when empty.
std::string scheme_request_path(std::string_view uri);

enum class SchemeRoute { LanguageReport, Proxy, SiteFile };

// Decided on the undecoded path alone; the method plays no part.
SchemeRoute route_for_path(std::string_view path);

// The answer for a site file: the file with the statistics element in pages,
// its type and the fixed policy, or 404 when not even the home page exists.
platform::Answer site_file_answer(const site::AssetTable* table, std::string_view path);

}  // namespace tovaren
