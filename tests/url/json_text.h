// JSON text as JavaScript writes it may hold lone UTF-16 surrogate escapes
// ("\ud800"), which a URL-taking JavaScript API turns into U+FFFD before
// parsing. nlohmann::json refuses them, so they are rewritten to "\ufffd"
// first: the URL parser then sees what the JavaScript side saw.
#pragma once

#include <string>
#include <string_view>

namespace tovaren::url::testing {

inline std::string replace_lone_surrogate_escapes(std::string_view text) {
  const auto escape_at = [&](std::size_t i, unsigned& value) {
    if (i + 6 > text.size() || text[i] != '\\' || (text[i + 1] != 'u' && text[i + 1] != 'U')) return false;
    value = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = text[k];
      unsigned d = 0;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return false;
      value = value * 16 + d;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {  // an escaped backslash
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    unsigned value = 0;
    if (escape_at(i, value) && value >= 0xD800 && value <= 0xDFFF) {
      unsigned next = 0;
      if (value <= 0xDBFF && escape_at(i + 6, next) && next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text.substr(i, 12));  // a proper pair
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace tovaren::url::testing
