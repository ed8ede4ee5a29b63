// Replacing a file atomically, where users keep their files behind links and with permissions of
// their own.

#include "base/atomic_file.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace morvik {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. Reading through a link gives the target's contents.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

// The temporary stream is flushed and closed at the end of the statement, so the text is on disk
// before the next step.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// stat follows links, so this gives the permission bits of the final target. The 07777 mask drops
// the file-type bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Nothing but the expected names: no temporary file stays behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted because directory order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

// data/ holds the entry and its links, while elsewhere/ holds the real file. A temporary left
// behind, or a file made in the wrong folder, would show up as an extra name.
class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "elsewhere");
  }
  morvik::support::TempDir tmp_{"morvik-atomic"};
  // This relies on tmp_ being declared first, since it has to exist before its path is read.
  fs::path dir_ = tmp_.path();
};

// A link is followed to the file it names, which is replaced in its own folder; the link stays.
TEST_F(AtomicFile, ALinkKeepsPointingAtTheReplacedFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in data/) -> target, in order
  };
  // An empty target stands for the absolute path of real. Relative targets resolve from data/.
  const std::vector<Case> cases{
      {"absolute", {{"profiles", ""}}},
      {"relative", {{"profiles", "../elsewhere/real"}}},
      {"a chain", {{"profiles", "middle"}, {"middle", "../elsewhere/real"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path real = dir_ / "elsewhere" / "real";
    write(real, "old");
    for (const auto& [link, target] : c.links) {
      fs::create_symlink(target.empty() ? real : fs::path(target), dir_ / "data" / link);
    }
    const fs::path entry = dir_ / "data" / c.links.front().first;
    ASSERT_TRUE(replace_file_atomically(entry, "new"));
    EXPECT_EQ(read(real), "new");
    EXPECT_EQ(read(entry), "new");
    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_ / "data" / link)) << link;
      fs::remove(dir_ / "data" / link);
    }
    // After the links are removed, both folders must hold only what the test made itself.
    EXPECT_EQ(names_in(dir_ / "elsewhere"), std::vector<std::string>{"real"});
    EXPECT_TRUE(names_in(dir_ / "data").empty());
    // Removing real resets elsewhere/ for the next case.
    fs::remove(real);
  }
}

// The link's target does not exist yet. It is created as a new file, so its mode is 0600.
TEST_F(AtomicFile, ALinkToAFileNotMadeYetMakesThatFile) {
  fs::create_symlink("../elsewhere/later", dir_ / "data" / "profiles");
  ASSERT_TRUE(replace_file_atomically(dir_ / "data" / "profiles", "first"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "data" / "profiles"));
  EXPECT_EQ(read(dir_ / "elsewhere" / "later"), "first");
  EXPECT_EQ(mode_of(dir_ / "elsewhere" / "later"), 0600u);
}

// The loop is detected while creating the temporary, with ELOOP, and data/ still holds only the
// two links.
TEST_F(AtomicFile, ALinkLoopFailsAndWritesNothing) {
  fs::create_symlink("b", dir_ / "data" / "a");
  fs::create_symlink("a", dir_ / "data" / "b");
  auto r = replace_file_atomically(dir_ / "data" / "a", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, ReplaceFailure::Step::create_temporary);
  EXPECT_EQ(r.error().error, ELOOP);
  EXPECT_EQ(names_in(dir_ / "data"), (std::vector<std::string>{"a", "b"}));
}

// A file that exists keeps its permissions; a new one is its owner's alone.
TEST_F(AtomicFile, PermissionsOfAnExistingFileAreKept) {
  // Even 0444, which forbids writing, is replaced and keeps its mode.
  for (unsigned mode : {0644u, 0640u, 0600u, 0444u}) {
    SCOPED_TRACE(mode);
    const fs::path p = dir_ / "data" / "file";
    write(p, "old");
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_TRUE(replace_file_atomically(p, "new"));
    EXPECT_EQ(read(p), "new");
    EXPECT_EQ(mode_of(p), mode);
    fs::remove(p);
  }
  ASSERT_TRUE(replace_file_atomically(dir_ / "data" / "fresh", "new"));
  EXPECT_EQ(mode_of(dir_ / "data" / "fresh"), 0600u);
}

}  // namespace
}  // namespace morvik
