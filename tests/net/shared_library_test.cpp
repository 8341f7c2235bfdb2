/*
 * Checks SharedLibrary against the system C library. A failed open reports the loader's message
 * naming the library. Each bind after the first missing name does nothing, and bound() keeps that
 * first name.
 */
#include "common/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tovaren {
namespace {

TEST(SharedLibrary, MissingLibraryIsRefusedWithTheLoadersReason) {
  auto library = SharedLibrary::open("libtovaren-absent.so.0");
  ASSERT_FALSE(library.ok());
  EXPECT_NE(library.error().find("libtovaren-absent.so.0"), std::string::npos) << library.error();
}

TEST(SharedLibrary, BindsTypedFunctionsAndKeepsTheFirstMissingName) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error();
  decltype(&::strlen) length = nullptr;
  libc->bind(length, "strlen");
  ASSERT_TRUE(libc->bound().ok()) << libc->bound().error();
  // strlen counts bytes, not characters: each of the two characters is three UTF-8 bytes, so 2 × 3
  // = 6.
  EXPECT_EQ(length("衡枢"), 6u);

  decltype(&::strlen) absent = nullptr;
  decltype(&::strlen) after = nullptr;
  libc->bind(absent, "tovaren_absent_symbol");
  libc->bind(after, "strlen");
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(after, nullptr) << "nothing is bound after a missing symbol";
  ASSERT_FALSE(libc->bound().ok());
  EXPECT_NE(libc->bound().error().find("tovaren_absent_symbol"), std::string::npos) << libc->bound().error();
}

}  // namespace
}  // namespace tovaren
