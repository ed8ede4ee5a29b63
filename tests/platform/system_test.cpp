/*
 * Checks two platform helpers. secure_random must fill eight 32-byte buffers that all differ, and
 * login_name must return a present, non-empty name for the user running the tests.
 */
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "platform/system.hpp"

namespace morvik::platform {
namespace {

TEST(System, SecureRandomFillsDistinctBuffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    unsigned char buf[32] = {};
    ASSERT_TRUE(secure_random(buf));
    seen.emplace(reinterpret_cast<char*>(buf), sizeof buf);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(System, LoginNameOfThisUser) {
  auto name = login_name();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace morvik::platform
