// The update manifest reader and the choice of an offer, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = tovaren::updates::read_manifest(body);
  if (manifest) {
    static const auto running = *tovaren::semver::parse_version("0.1.13");
    auto offer = tovaren::updates::select_offer(*manifest, running, tovaren::updates::platform_keys_for_this_build());
    if (offer && *offer) (void)tovaren::semver::to_string((*offer)->version);
  }
  // The version grammar on its own, with and without leading "v".
  (void)tovaren::semver::parse_version(body);
  (void)tovaren::semver::parse_version_ignoring_v(body);
  return 0;
}
