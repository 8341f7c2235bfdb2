#include "proxy/scheme_handler.h"

#include <memory>
#include <optional>
#include <utility>

#include "common/flags.h"
#include "common/utf8.h"
#include "config/app_context.h"
#include "proxy/proxy_target.h"
#include "proxy/text_response.h"
#include "site/asset_resolver.h"
#include "site/asset_table.h"
#include "site/page_rewrite.h"

namespace tovaren {
namespace {

constexpr std::string_view kLanguagePath = "/__shell/language";
constexpr std::string_view kTraditional = "zh-Hant";

void answer_language_report(const SchemeServices& services, const platform::AppHandle& app,
                            const platform::SchemeRequest& request, platform::Responder& responder) {
  const bool traditional = repair_utf8(request.body) == kTraditional;
  const bool was_traditional = use_traditional.exchange(traditional);
  if (was_traditional != traditional && services.refresh_menu) {
    // On the main thread this runs at once, before the answer goes out. A
    // runner that refuses leaves the old menu; the flag keeps its new value.
    auto refresh = services.refresh_menu;
    app->run_on_main([app, refresh] { refresh(app); });
  }
  responder.respond(text_response(204, ""));
}

void hand_to_proxy(const SchemeServices& services, const platform::AppHandle& app, platform::SchemeRequest request,
                   platform::Responder responder) {
  // Tasks are std::function, which must be copyable; the responder is not,
  // so the request travels in a shared box that the one task empties.
  struct Handover {
    platform::SchemeRequest request;
    platform::Responder responder;
  };
  auto box = std::make_shared<Handover>(Handover{std::move(request), std::move(responder)});
  auto proxy = services.proxy;
  app->spawn([app, proxy, box] { proxy(app, std::move(box->request), std::move(box->responder)); });
}

const site::AssetTable* site_table(const platform::AppHandle& app) {
  const auto context = app->state<config::AppContext>();
  return context ? context->assets : nullptr;
}

}  // namespace

std::string scheme_request_path(std::string_view uri) {
  // The first "?" ends the path: nothing before it can hold one (a scheme
  // cannot, the authority and the path end at one), and what follows it is
  // query or fragment.
  return proxy_target(uri.substr(0, uri.find('?')));
}

SchemeRoute route_for_path(std::string_view path) {
  if (path == kLanguagePath) return SchemeRoute::LanguageReport;
  if (is_proxied_path(path)) return SchemeRoute::Proxy;
  return SchemeRoute::SiteFile;
}

platform::Answer site_file_answer(const site::AssetTable* table, std::string_view path) {
  std::optional<site::ResolvedAsset> found;
  if (table) found = site::resolve_asset(*table, site::key_for_request_path(path));
  if (!found) return text_response(404, kNotFoundText);

  platform::Answer answer;
  answer.status = 200;
  answer.body = site::add_statistics_element(std::move(found->body), found->mime_type, found->valid_utf8);
  answer.headers.push_back({"Content-Type", std::move(found->mime_type)});
  answer.headers.push_back({"Content-Security-Policy", std::string(kContentSecurityPolicy)});
  answer.headers.push_back({"Cache-Control", "no-cache"});
  return answer;
}

void serve_site_request(const platform::AppHandle& app, platform::SchemeRequest request,
                        platform::Responder responder, const SchemeServices& services) {
  const std::string path = scheme_request_path(request.uri);
  switch (route_for_path(path)) {
    case SchemeRoute::LanguageReport:
      answer_language_report(services, app, request, responder);
      return;
    case SchemeRoute::Proxy:
      hand_to_proxy(services, app, std::move(request), std::move(responder));
      return;
    case SchemeRoute::SiteFile:
      responder.respond(site_file_answer(site_table(app), path));
      return;
  }
}

}  // namespace tovaren
