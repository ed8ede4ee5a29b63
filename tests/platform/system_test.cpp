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

TEST(System, AppFoldersFollowXdg) {
  ::setenv("HOME", "/home/u", 1);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  auto f = app_folders("io.quillbrook.morvik");
  EXPECT_EQ(f.local_data, "/home/u/.local/share/io.quillbrook.morvik");
  EXPECT_EQ(f.cache, "/home/u/.cache/io.quillbrook.morvik");
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
  f = app_folders("io.quillbrook.morvik");
  EXPECT_EQ(f.local_data, "/x/data/io.quillbrook.morvik");
  EXPECT_EQ(f.cache, "/x/cache/io.quillbrook.morvik");
}

TEST(System, LoginNameOfThisUser) {
  auto name = login_name();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace morvik::platform
