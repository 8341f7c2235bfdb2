// Any bytes as a jar file. Whatever loads must be written back as a file that
// loads again to the same cookies.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jar/jar_file.h"

using namespace tovaren::jar;

namespace {

// Records match on name, value, path and domain, and on expiry only to the whole second. The
// whole-second rule covers a fractional AtUtc, since the file keeps whole seconds. An AtUtc expiry
// never matches a non-AtUtc one, and two non-AtUtc expiries are not compared further.
bool same_record(const StoredCookie& a, const StoredCookie& b) {
  using std::chrono::floor;
  using std::chrono::seconds;
  const auto* at_a = std::get_if<AtUtc>(&a.expiry);
  const auto* at_b = std::get_if<AtUtc>(&b.expiry);
  if ((at_a == nullptr) != (at_b == nullptr)) return false;
  if (at_a != nullptr && floor<seconds>(at_a->at) != floor<seconds>(at_b->at)) return false;
  return a.cookie.name == b.cookie.name && a.cookie.value == b.cookie.value && a.path == b.path &&
         a.domain == b.domain;
}

}  // namespace

// Input that does not load returns at once. A load is rendered and read again, and the record
// count and every record in order must agree with the first read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = read_jar_file(text);
  if (!records) return 0;
  std::vector<const StoredCookie*> pointers;
  for (const auto& r : *records) pointers.push_back(&r);
  const std::string written = render_jar_file(pointers);
  auto again = read_jar_file(written);
  // __builtin_trap ends the process so that the fuzzer keeps the input as a failure.
  if (!again || again->size() != records->size()) __builtin_trap();
  for (std::size_t i = 0; i < again->size(); ++i) {
    if (!same_record((*records)[i], (*again)[i])) __builtin_trap();
  }
  return 0;
}
