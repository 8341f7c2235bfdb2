// Outside input that reaches the site code: request paths (to keys, names,
// candidates and the lookup with its decompression) and bodies (MIME
// sniffing, UTF-8 repair, the page rewrite). Stored streams have a fuzzer of
// their own (site_stream_fuzzer.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "site/asset_resolver.h"
#include "site/mime_type.h"
#include "site/page_rewrite.h"
#include "common/utf8.h"
#include "tovaren_site_test_table.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovaren;
  using namespace tovaren::site;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // As a request path: the fixture has a home page, so something is always found.
  const std::string key = key_for_request_path(input);
  const std::string name = asset_name_for_key(key);
  check(is_valid_utf8(name));
  const auto found = resolve_asset(tovaren::testing::fixture_site_table(), key);
  check(found.has_value());
  check(!found->mime_type.empty());
  if (found->table_key.ends_with(".html")) check(is_valid_utf8(found->body));

  // As a body.
  const std::string_view mime = mime_type_for(input, name);
  check(!mime.empty());
  const std::string repaired = repair_utf8(input);
  check(is_valid_utf8(repaired));
  check((repaired == input) == is_valid_utf8(input));

  const std::string page = add_statistics_element(std::string(input), "text/html");
  if (page != input) {
    check(page.size() == input.size() + kStatisticsElement.size() + 1);
    const auto at = input.find("</head>");
    check(at != std::string_view::npos);
    check(page.substr(0, at) == input.substr(0, at));
    check(page.substr(at + kStatisticsElement.size() + 1) == input.substr(at));
  }

  return 0;
}
