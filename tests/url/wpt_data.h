// Loading the web-platform-tests URL data from the shared test data folder.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "json_text.h"

namespace tovaren::url::testing {

// The parsed file, or nullopt when it is not there.
inline std::optional<nlohmann::json> load_wpt_file(const std::string& name) {
  std::ifstream in(std::string(TOVAREN_TESTDATA_DIR) + "/url/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()));
}

}  // namespace tovaren::url::testing
