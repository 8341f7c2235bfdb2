/*
 * Picks the remote origin from TOVAREN_REMOTE or the built-in origin, accepting only https URLs on
 * the service host or its subdomains, and builds the user agent.
 */
#include "main/remote_origin.h"

#include "common/utf8.h"

namespace tovaren {
namespace {

#if defined(__APPLE__)
// The system name is fixed at compile time.
constexpr std::string_view kSystemName = "macos";
#else
constexpr std::string_view kSystemName = "linux";
#endif

// With service host "b.c", "a.b.c" passes, while "ab.c" fails because the byte before "b.c" is not
// a dot.
bool in_service_domain(std::string_view host, std::string_view service_host) {
  if (host == service_host) return true;
  return host.size() > service_host.size() + 1 && host.ends_with(service_host) &&
         host[host.size() - service_host.size() - 1] == '.';
}

}  // namespace

Result<url::Url> choose_remote_origin(const std::optional<std::string>& env_value,
                                      std::string_view service_origin, std::string_view service_host) {
  // An unset or non-UTF-8 value falls back to the built-in origin instead of failing.
  std::string text = env_value && is_valid_utf8(*env_value) ? *env_value : std::string(service_origin);
  auto parsed = url::Url::parse(text);
  if (!parsed) return Result<url::Url>::failure("TOVAREN_REMOTE 不是合法网址: " + parsed.error());
  const url::Url& remote = parsed.value();
  auto host = remote.host();
  // An override may change the path or port but not the scheme or the service's domain.
  if (remote.scheme() != "https" || !host || !in_service_domain(*host, service_host))
    return Result<url::Url>::failure("TOVAREN_REMOTE 只能指向 https 的 " + std::string(service_host));
  return parsed;
}

std::string user_agent(std::string_view version) {
  return "TovarenDesktop/" + std::string(version) + " (" + std::string(kSystemName) + ")";
}

}  // namespace tovaren
