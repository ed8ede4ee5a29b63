/*
 * Checks that app_folders falls back to HOME's .local/share and .cache when XDG_DATA_HOME is unset
 * or XDG_CACHE_HOME is relative, and uses those variables when they hold absolute paths, appending
 * the app name in each case.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/folders.hpp"

namespace morvik {
namespace {

TEST(Folders, AppFoldersFollowXdg) {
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

}  // namespace
}  // namespace morvik
