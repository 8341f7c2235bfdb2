#include "site/utf8.h"

#include <cstdint>

namespace tovaren::site {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Walks `bytes` with the Encoding standard's UTF-8 decoder and calls
// on_valid(begin, end) for every run of valid bytes and on_error() for every
// replacement. Returns false as soon as on_error returns false.
template <class Valid, class Error>
void decode(std::string_view bytes, Valid on_valid, Error on_error) {
  std::size_t run_start = 0;    // first byte of the current run of good characters
  std::size_t char_start = 0;   // first byte of the character being read
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (needed == 0) {
      char_start = i;
      if (b <= 0x7F) {
        ++i;
        continue;
      }
      if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        on_valid(run_start, i);
        if (!on_error()) return;
        ++i;
        run_start = i;
        continue;
      }
      ++i;
      continue;
    }
    if (b < lower || b > upper) {
      // The sequence ends here; this byte starts afresh.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      on_valid(run_start, char_start);
      if (!on_error()) return;
      run_start = i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    ++seen;
    ++i;
    if (seen == needed) needed = seen = 0;
  }
  if (needed != 0) {
    on_valid(run_start, char_start);
    on_error();
    return;
  }
  on_valid(run_start, bytes.size());
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  decode(bytes, [](std::size_t, std::size_t) {}, [&] { return valid = false; });
  return valid;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode(
      bytes, [&](std::size_t begin, std::size_t end) { out.append(bytes.substr(begin, end - begin)); },
      [&] {
        out.append(kReplacement);
        return true;
      });
  return out;
}

}  // namespace tovaren::site
