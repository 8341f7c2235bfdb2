// Which sign-in addresses the shell hands to the system browser: only pages of
// the identity provider's account host, reached over HTTPS.
#pragma once

#include <string_view>

namespace tovaren {

// Google's account sign-in origin with its trailing "/", so that a longer host
// name that merely begins with the same letters cannot pass.
inline constexpr std::string_view kIdentityProviderOrigin = "https://accounts.google.com/";
static_assert(kIdentityProviderOrigin.size() == 28);

// True when `location` may be opened: not empty, only visible ASCII (32 to
// 126) or tab, and beginning with the identity provider origin.
bool is_identity_provider_address(std::string_view location);

}  // namespace tovaren
