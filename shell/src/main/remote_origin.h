// Which remote service this run talks to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "url/url.h"

namespace tovaren {

// The remote origin from the value of TOVAREN_REMOTE (nullopt: unset or not
// valid Unicode) and the service's built-in host. The failure text is the
// whole fatal message.
Result<url::Url> choose_remote_origin(const std::optional<std::string>& env_value,
                                      std::string_view service_origin, std::string_view service_host);

// "TovarenDesktop/<version> (<system>)".
std::string user_agent(std::string_view version);

}  // namespace tovaren
