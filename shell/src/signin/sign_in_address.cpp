/*
 * Accepts a sign-in address only when it is nonempty, every byte is printable ASCII or tab, and it
 * begins with the provider origin.
 */
#include "signin/sign_in_address.h"

#include <algorithm>

namespace tovaren {

bool is_identity_provider_address(std::string_view location) {
  if (location.empty()) return false;
  const bool visible = std::all_of(location.begin(), location.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  return visible && location.starts_with(kIdentityProviderOrigin);
}

}  // namespace tovaren
