#include "signin/auth_result_report.h"

#include <string>

#include "url/url.h"

namespace tovaren {

std::string_view auth_query_value(AuthResult result) {
  switch (result) {
    case AuthResult::Ok: return "ok";
    case AuthResult::Linked: return "linked";
    case AuthResult::GoogleFailed: return "google-failed";
  }
  return "google-failed";
}

void report_auth_result(const platform::AppHandle& app, AuthResult result) {
  const auto window = app->window("main");
  if (!window) return;
  const auto current = window->current_url();
  if (!current) return;
  auto address = url::Url::parse(*current);
  if (!address) return;
  // The whole query goes: the page's other parameters belong to the page
  // that asked for the sign-in, not to the one that shows its outcome.
  address->set_query("auth=" + std::string(auth_query_value(result)));
  (void)window->navigate(address->href());
}

}  // namespace tovaren
