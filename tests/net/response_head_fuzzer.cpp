// The remote's answer head as libcurl hands it over: the input is cut into
// lines after each "\n", each line given whole with its ending, the way the
// client's header callback receives them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/response_head.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tovaren::net::ResponseHead head;
  std::size_t lines = 0;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::size_t length = end == std::string_view::npos ? input.size() : end + 1;
    head.add_line(input.substr(0, length));
    input.remove_prefix(length);
    ++lines;
  }

  // Three digits or nothing, and only a final status completes a head.
  check(head.status() >= 0 && head.status() <= 999);
  if (head.complete()) check(head.status() >= 200);
  check(head.headers().size() <= lines);
  // No field smuggles a line of its own; names are what precedes a colon and
  // values carry no outer white space.
  check(head.reason().find('\n') == std::string::npos);
  for (const auto& [name, value] : head.headers()) {
    check(!name.empty());
    check(name.find(':') == std::string::npos && name.find('\n') == std::string::npos);
    check(name.front() != ' ' && name.front() != '\t');
    check(value.find('\n') == std::string::npos);
    if (!value.empty()) {
      check(value.front() != ' ' && value.front() != '\t');
      check(value.back() != ' ' && value.back() != '\t');
    }
  }
  return 0;
}
