// The plain-text answer of every request that the shell answers itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace tovaren {

inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// The status, the one header Content-Type "text/plain; charset=utf-8" and the
// text as the body. No security policy and no cache directive.
platform::Answer text_response(std::uint16_t status, std::string_view text);

}  // namespace tovaren
