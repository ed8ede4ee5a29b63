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

namespace morvik::shell {
namespace {

namespace fs = std::filesystem;

class FileService : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("morvik-fs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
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
