#include "signin/auth_result_report.h"

#include <string>

#include "url/url.h"

namespace tovaren {

void report_auth_result(const platform::AppHandle& app, std::string_view result) {
  const auto window = app->window("main");
  if (!window) return;
  const auto current = window->current_url();
  if (!current) return;
  auto address = url::Url::parse(*current);
  if (!address) return;
  // The whole query goes: the page's other parameters belong to the page
  // that asked for the sign-in, not to the one that shows its outcome.
  address->set_query("auth=" + std::string(result));
  (void)window->navigate(address->href());
}

}  // namespace tovaren
