#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace tovaren {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Walks `bytes` with the Encoding standard's UTF-8 decoder and calls
// on_valid(begin, end) for every run of valid bytes and on_error() for every
// replacement.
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
        on_error();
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
      on_error();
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

// Pages are checked on every request, so this is the fast form of the same
// rules: eight ASCII bytes at a time, and whole sequences at once.
bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* const end = p + bytes.size();
  auto continuation = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
  while (p < end) {
    const std::uint8_t c = *p;
    if (c < 0x80) {
      ++p;
      // Markup and scripts come in long ASCII runs: take them a word at a time.
      while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        p += 8;
      }
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (end - p < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (end - p < 3) return false;
      const std::uint8_t lower = c == 0xE0 ? 0xA0 : 0x80, upper = c == 0xED ? 0x9F : 0xBF;
      if (p[1] < lower || p[1] > upper || !continuation(p[2])) return false;
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (end - p < 4) return false;
      const std::uint8_t lower = c == 0xF0 ? 0x90 : 0x80, upper = c == 0xF4 ? 0x8F : 0xBF;
      if (p[1] < lower || p[1] > upper || !continuation(p[2]) || !continuation(p[3])) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  decode(
      bytes, [&](std::size_t begin, std::size_t end) { out.append(bytes.substr(begin, end - begin)); },
      [&] { out.append(kReplacement); });
  return out;
}

}  // namespace tovaren
