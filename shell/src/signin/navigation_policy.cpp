#include "signin/navigation_policy.h"

#include <optional>
#include <utility>

#include "signin/google_sign_in.h"

namespace tovaren {

bool is_internal_url(const url::Url& url) {
  const std::string& scheme = url.scheme();
  return scheme == "blob" || scheme == "tovaren" || scheme == "about";
}

bool route_navigation(const platform::AppHandle& app, const url::Url& url) {
  if (is_internal_url(url)) {
    // The path is compared as serialized: "/api/auth/google/%73tart" is an
    // ordinary page address, not the sign-in start.
    if (url.path() == kSignInStartPath) {
      std::optional<std::string> query = url.query();
      platform::AppHandle task_app = app;
      app->spawn([task_app = std::move(task_app), query = std::move(query)]() mutable {
        google_sign_in(std::move(task_app), std::move(query), sleep_before_claim);
      });
      return false;  // the window stays on the page it shows
    }
    return true;
  }
  const std::string& scheme = url.scheme();
  if (scheme == "https" || scheme == "mailto") {
    // Starting the desktop's handler waits for its process to start, which
    // the web view's navigation callback on the main thread must not do: a
    // task opens it. A link the system cannot open is not the page's
    // business: the navigation is refused either way.
    platform::AppHandle task_app = app;
    app->spawn([task_app = std::move(task_app), href = url.href()] { (void)task_app->open_link(href); });
    return false;
  }
  return false;
}

bool route_navigation_text(const platform::AppHandle& app, const std::string& url_text) {
  auto parsed = url::Url::parse(url_text);
  if (!parsed) return false;
  return route_navigation(app, *parsed);
}

}  // namespace tovaren
