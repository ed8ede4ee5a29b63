#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/fs_service.hpp"
#include "support/temp_dir.hpp"

namespace morvik::shell {
namespace {

namespace fs = std::filesystem;

// The operations on a plain path, resolved the way the scope check resolves a page's path.
ResolvedPath at(const fs::path& p) { return resolve_path(p.string()).value(); }
auto path_exists(const fs::path& p) { return shell::path_exists(at(p)); }
auto read_text_file(const fs::path& p) { return shell::read_text_file(at(p)); }
auto write_text_file(const fs::path& p, std::string_view text) { return shell::write_text_file(at(p), text); }
auto make_folder(const fs::path& p, bool recursive) { return shell::make_folder(at(p), recursive); }

class FileService : public ::testing::Test {
 protected:
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  morvik::support::TempDir tmp_{"morvik-fs"};
  fs::path dir_ = tmp_.path();
};

TEST_F(FileService, WriteReadExistsAndFolders) {
  const fs::path file = dir_ / "favorites.json";
  EXPECT_EQ(path_exists(file), false);
  ASSERT_TRUE(write_text_file(file, "first"));
  EXPECT_EQ(path_exists(file), true);
  ASSERT_TRUE(write_text_file(file, "second, longer text \xE2\x82\xAC"));
  EXPECT_EQ(read_text_file(file).value(), "second, longer text \xE2\x82\xAC");
  ASSERT_TRUE(write_text_file(file, ""));
  EXPECT_EQ(read_text_file(file).value(), "");
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind

  EXPECT_FALSE(read_text_file(dir_ / "missing"));
  EXPECT_FALSE(write_text_file(dir_ / "no-folder" / "f", "x"));
  EXPECT_EQ(entries(), 1u);

  std::ofstream(dir_ / "binary", std::ios::binary) << std::string("\xFF\xFE", 2);
  auto bad = read_text_file(dir_ / "binary");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("UTF-8"), std::string::npos);

  EXPECT_FALSE(make_folder(dir_ / "a" / "b", false));
  EXPECT_TRUE(make_folder(dir_ / "a" / "b", true));
  EXPECT_TRUE(make_folder(dir_ / "a" / "b", true));    // already there: fine when recursive
  EXPECT_FALSE(make_folder(dir_ / "a" / "b", false));  // but not otherwise
  EXPECT_TRUE(make_folder(dir_ / "a" / "c", false));
  EXPECT_EQ(path_exists(dir_ / "a" / "c"), true);
}

TEST_F(FileService, WritingThroughAHardLinkLeavesTheOtherNameAlone) {
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "outside";
  std::error_code ec;
  fs::create_hard_link(outside, dir_ / "inside.txt", ec);
  if (ec) GTEST_SKIP() << ec.message();
  ASSERT_TRUE(write_text_file(dir_ / "inside.txt", "replaced"));
  EXPECT_EQ(slurp(dir_ / "inside.txt"), "replaced");
  EXPECT_EQ(slurp(outside), "outside");
}

// The operation acts on the folder that was resolved, not on another walk of the same spelling:
// a folder swapped for a link meanwhile does not lead it elsewhere.
TEST_F(FileService, ActsOnTheFolderThatWasResolved) {
  fs::create_directories(dir_ / "data" / "sub");
  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "data" / "sub" / "f.txt") << "checked";
  std::ofstream(dir_ / "elsewhere" / "f.txt") << "elsewhere";
  ResolvedPath write_to = at(dir_ / "data" / "sub" / "f.txt");
  ResolvedPath read_from = at(dir_ / "data" / "sub" / "f.txt");
  ResolvedPath make = at(dir_ / "data" / "sub" / "new" / "deeper");

  fs::rename(dir_ / "data" / "sub", dir_ / "data" / "moved");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "data" / "sub");

  EXPECT_EQ(shell::read_text_file(read_from).value(), "checked");
  ASSERT_TRUE(shell::write_text_file(write_to, "written"));
  ASSERT_TRUE(shell::make_folder(make, true));
  EXPECT_EQ(slurp(dir_ / "data" / "moved" / "f.txt"), "written");
  EXPECT_TRUE(fs::is_directory(dir_ / "data" / "moved" / "new" / "deeper"));
  EXPECT_EQ(slurp(dir_ / "elsewhere" / "f.txt"), "elsewhere");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "new"));
}

// The file itself swapped for a link after the check: neither the read nor the write follows it.
TEST_F(FileService, ALinkPutInTheTargetsPlaceAfterTheCheckIsNotFollowed) {
  fs::create_directories(dir_ / "data");
  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "data" / "f.txt") << "checked";
  std::ofstream(dir_ / "elsewhere" / "f.txt") << "elsewhere";
  ResolvedPath target = at(dir_ / "data" / "f.txt");

  fs::remove(dir_ / "data" / "f.txt");
  fs::create_symlink(dir_ / "elsewhere" / "f.txt", dir_ / "data" / "f.txt");

  EXPECT_FALSE(shell::read_text_file(target));
  EXPECT_FALSE(shell::write_text_file(target, "written"));
  EXPECT_EQ(slurp(dir_ / "elsewhere" / "f.txt"), "elsewhere");
  EXPECT_TRUE(fs::is_symlink(dir_ / "data" / "f.txt"));
}

// A writer killed at any moment leaves the old or the new text, never a mix or a cut.
TEST_F(FileService, WriteSurvivesAKillAtAnyMoment) {
  const fs::path file = dir_ / "favorites.json";
  const std::string texts[] = {std::string(3 << 20, 'a'), std::string(2 << 20, 'b') + "end"};
  // Kill times spread over a few whole writes, however fast this machine's disk is right now.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_text_file(file, texts[0]));
  const auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_TRUE(write_text_file(file, "initial"));
  std::mt19937 rng(12345);
  std::uniform_int_distribution<long> delay_us(0, 3 * one_write.count() + 5000);
  int saw_new = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) (void)write_text_file(file, texts[i % 2]);
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = slurp(file);
    const bool whole = now == "initial" || now == texts[0] || now == texts[1];
    ASSERT_TRUE(whole) << "round " << round << ": torn file of " << now.size() << " bytes";
    saw_new += now != "initial";
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path() != file) fs::remove(e.path());  // temporary files a killed writer left
    }
  }
  EXPECT_GT(saw_new, 0);
}

}  // namespace
}  // namespace morvik::shell
