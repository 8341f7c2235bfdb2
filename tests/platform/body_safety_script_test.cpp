// What WebKit is given as the body safety script is the script file that
// tests/web runs, byte for byte.
#include "platform/gtk/body_safety_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tovaren::platform::gtk {
namespace {

TEST(BodySafetyScript, IsTheScriptFileByteForByte) {
  std::ifstream file(TOVAREN_SOURCE_DIR "/shell/src/platform/gtk/body_safety.js", std::ios::binary);
  ASSERT_TRUE(file);
  std::ostringstream read;
  read << file.rdbuf();
  const std::string source = read.str();
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(body_safety_script(), source);
  // WebKit takes the script as a C string.
  EXPECT_EQ(source.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace tovaren::platform::gtk
