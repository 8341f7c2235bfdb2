// The system's own texts, copied into tests/texts/ byte for byte as the
// system states them. Tests hold the product against these files, never
// against the product's constants, so that a changed byte in either fails.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tovaren::testing {

inline std::string stated_text(std::string_view name) {
  std::ifstream in(std::string(TOVAREN_SOURCE_DIR "/tests/texts/") + std::string(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tovaren::testing
