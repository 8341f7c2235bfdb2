// libFuzzer target: whatever parses must serialize to an href that parses
// back to the same href, alone and against a base; set_query keeps it so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

using tovaren::url::Url;

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = Url::parse(href);
  if (!again.ok() || again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto url = Url::parse(input); url.ok()) check_round_trip(*url);

  static const auto base = Url::parse("https://tovaren.app/api/x?y=1#z");
  if (auto url = Url::parse(input, &*base); url.ok()) {
    check_round_trip(*url);
    url->set_query(std::string(input));
    check_round_trip(*url);
  }
  return 0;
}
