#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace tovaren {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The Encoding Standard's UTF-8 decoder (§9.1.1), steps named as there.
// Calls on_scalar(code point, first byte, end byte) for every scalar value
// and on_error() for every maximal invalid subpart.
template <class Scalar, class Error>
void decode(std::string_view bytes, Scalar on_scalar, Error on_error) {
  char32_t utf8_code_point = 0;
  int utf8_bytes_seen = 0, utf8_bytes_needed = 0;
  unsigned utf8_lower_boundary = 0x80, utf8_upper_boundary = 0xBF;
  std::size_t start = 0;  // first byte of the sequence being read
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned byte = static_cast<std::uint8_t>(bytes[i]);
    if (utf8_bytes_needed == 0) {
      start = i++;
      if (byte <= 0x7F) {
        on_scalar(static_cast<char32_t>(byte), start, i);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        utf8_bytes_needed = 1;
        utf8_code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) utf8_lower_boundary = 0xA0;
        if (byte == 0xED) utf8_upper_boundary = 0x9F;
        utf8_bytes_needed = 2;
        utf8_code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) utf8_lower_boundary = 0x90;
        if (byte == 0xF4) utf8_upper_boundary = 0x8F;
        utf8_bytes_needed = 3;
        utf8_code_point = byte & 0x7;
      } else {
        on_error();
      }
      continue;
    }
    if (byte < utf8_lower_boundary || byte > utf8_upper_boundary) {
      // Error: the byte is not consumed; it starts the next sequence.
      utf8_code_point = 0;
      utf8_bytes_needed = utf8_bytes_seen = 0;
      utf8_lower_boundary = 0x80;
      utf8_upper_boundary = 0xBF;
      on_error();
      continue;
    }
    ++i;
    utf8_lower_boundary = 0x80;
    utf8_upper_boundary = 0xBF;
    utf8_code_point = (utf8_code_point << 6) | (byte & 0x3F);
    if (++utf8_bytes_seen == utf8_bytes_needed) {
      on_scalar(utf8_code_point, start, i);
      utf8_code_point = 0;
      utf8_bytes_needed = utf8_bytes_seen = 0;
    }
  }
  if (utf8_bytes_needed != 0) on_error();  // end of queue inside a sequence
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
      bytes, [&](char32_t, std::size_t begin, std::size_t end) { out.append(bytes.substr(begin, end - begin)); },
      [&] { out.append(kReplacement); });
  return out;
}

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  decode(
      bytes, [&](char32_t c, std::size_t, std::size_t) { out.push_back(c); }, [&] { out.push_back(0xFFFD); });
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) utf8_append(out, c);
  return out;
}

}  // namespace tovaren
