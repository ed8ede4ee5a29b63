/*
 * Tests the permission table and the file scope check. check_service_call admits a command only
 * when the table grants its exact key to the caller's origin for a window label matching one of
 * the grant's glob patterns; otherwise it returns the ACL message. scoped_path maps a page's path
 * into the local-data or cache folder and refuses whatever leads outside. Its refusal text names
 * the path joined to the local-data folder.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "config/embedded_config.hpp"
#include "shell/file_scope.hpp"
#include "shell/permissions.hpp"
#include "support/temp_dir.hpp"

namespace morvik::shell {
namespace {

namespace fs = std::filesystem;

TEST(Acl, GrantedCommandsFromEveryWindowOfOurOrigin) {
  const PermissionTable table = config::permissions();
  const char* granted[] = {"fs:exists",   "fs:read_text_file", "fs:write_text_file", "fs:mkdir",
                           "dialog:open", "window:set_title",  "window:destroy"};
  // The refused keys include near misses: a different case, a trailing space, an empty key and a
  // page command with no prefix.
  const char* refused[] = {"window:close", "window:set_size", "window:create", "fs:remove",
                           "fs:read_file", "menu:append",     "event:listen",  "path:resolve",
                           "shell:open",   "FS:EXISTS",       "fs:exists ",    "",
                           "fetch_key"};
  const char* windows[] = {"main", "0b6c7f2e-3f1a-4c7b-9a51-1d2e3f4a5b6c", ""};
  // The embedded table grants exactly the seven listed keys, so any new grant must be listed here
  // too. Each grant admits every window label, including the empty one, but only from a local
  // origin.
  EXPECT_EQ(table.grants.size(), std::size(granted));
  for (const char* window : windows) {
    for (const char* key : granted) {
      EXPECT_TRUE(check_service_call(table, key, window, Origin::Local)) << key << " from " << window;
      auto r = check_service_call(table, key, window, Origin::Remote);
      ASSERT_FALSE(r) << key;
      EXPECT_EQ(r.error(), std::string("Command ") + key + " not allowed by ACL");
    }
    for (const char* key : refused) {
      for (Origin origin : {Origin::Local, Origin::Remote}) {
        auto r = check_service_call(table, key, window, origin);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error(), std::string("Command ") + key + " not allowed by ACL");
      }
    }
  }
}

TEST(Acl, WindowPatterns) {
  PermissionTable table;
  // Each entry holds an origin, its window patterns, then a third field left empty here. The local
  // grant lists a plain name and a glob; the remote one lists "*".
  table.grants["window:set_title"].push_back({Origin::Local, {"main", "tool-*"}, {}});
  table.grants["window:set_title"].push_back({Origin::Remote, {"*"}, {}});
  EXPECT_TRUE(check_service_call(table, "window:set_title", "main", Origin::Local));
  EXPECT_TRUE(check_service_call(table, "window:set_title", "tool-1", Origin::Local));
  // "main" must match the whole label, so "mainx" fails. A remote call from "other" passes only
  // through the second entry.
  EXPECT_FALSE(check_service_call(table, "window:set_title", "mainx", Origin::Local));
  EXPECT_FALSE(check_service_call(table, "window:set_title", "other", Origin::Local));
  EXPECT_TRUE(check_service_call(table, "window:set_title", "other", Origin::Remote));

  // "*" matches any run of characters, including none, and "?" matches exactly one. The pattern
  // must cover the whole text, so "a*b" fails on "acbx" because of the trailing x.
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_TRUE(glob_match("a?c", "abc"));
  EXPECT_FALSE(glob_match("a?c", "ac"));
  EXPECT_TRUE(glob_match("*-*-*", "0b6c-3f1a-4c7b"));
  EXPECT_FALSE(glob_match("a*b", "acbx"));
}

class Scope : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two folders sit under the temporary root, with "outside" next to them holding a file the
    // scope must never reach.
    folders_ = {root_ / "data" / "io.quillbrook.morvik", root_ / "cache" / "io.quillbrook.morvik"};
    fs::create_directories(folders_.local_data / "data");
    fs::create_directories(folders_.cache);
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret.txt") << "outside";
  }
  std::expected<fs::path, std::string> check(const std::string& rel) {
    // Returns the path as it would be shown, or the refusal text.
    auto r = scoped_path(config::permissions().scope, folders_, rel);
    if (!r) return std::unexpected(r.error());
    return r->shown;
  }
  // For an absolute path, the join replaces the folder: "/etc/passwd" gives "/etc/passwd",
  // matching the reply the check gives.
  std::string forbidden(const std::string& rel) { return "forbidden path: " + (folders_.local_data / rel).string(); }

  morvik::support::TempDir tmp_{"morvik-scope"};
  fs::path root_ = tmp_.path();
  Folders folders_;
};

TEST_F(Scope, RelativeAndAbsolutePaths) {
  const std::string data = folders_.local_data.string();
  const std::string cache = folders_.cache.string();
  // For example, data + "x/file" begins with the data folder's name as text, yet it lies in a
  // sibling folder and is refused.
  const std::pair<std::string, bool> cases[] = {
      {"data/favorites.json", true},
      {"data", true},
      {"", true},  // the folder itself
      {"./data/./favorites.json", true},
      {"new/deeper/file.txt", true},          // not there yet
      {data + "/data/favorites.json", true},  // absolute, inside
      {cache, true},
      {cache + "/thumbs/x", true},
      {data + "x/file", false},  // a sibling whose name only starts the same
      {(root_ / "outside" / "secret.txt").string(), false},
      {"/etc/passwd", false},
      {"/", false},
  };
  for (const auto& [rel, ok] : cases) {
    auto r = check(rel);
    EXPECT_EQ(r.has_value(), ok) << rel;
    if (!ok && !r) {
      EXPECT_EQ(r.error(), forbidden(rel)) << rel;
    }
  }
}

TEST_F(Scope, DotDotIsRefusedEvenWhenItStaysInside) {
  // ".." is refused wherever it stands, even when the path would end inside, as
  // "data/../favorites.json" does.
  for (const std::string rel : {"../secret.txt", "data/../favorites.json", "data/..", "..", "a/b/../../c"}) {
    auto r = check(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error(), forbidden(rel));
  }
}

TEST_F(Scope, SymbolicLinksAreJudgedByWhereTheyLead) {
  fs::create_symlink(root_ / "outside", folders_.local_data / "escape");
  fs::create_symlink(root_ / "outside" / "secret.txt", folders_.local_data / "data" / "file-link");
  fs::create_symlink(folders_.local_data / "data", folders_.local_data / "inner");
  fs::create_symlink(folders_.cache, folders_.local_data / "to-cache");

  // A path through a link that leads outside is refused, even for a file not yet made behind it.
  // Links staying inside local data or leading into cache are admitted, and the shown path is the
  // canonical target.
  EXPECT_FALSE(check("escape/secret.txt"));
  EXPECT_FALSE(check("escape"));
  EXPECT_FALSE(check("escape/not-yet.txt"));  // a new file beyond the link
  EXPECT_FALSE(check("data/file-link"));
  EXPECT_EQ(check("inner/favorites.json").value(), fs::canonical(folders_.local_data / "data") / "favorites.json");
  EXPECT_TRUE(check("to-cache/x"));
}

TEST_F(Scope, HardLinksAreFilesInsideTheFolder) {
  // A hard link is a name inside the folder; there is no other path to compare, so it is admitted.
  std::error_code ec;
  fs::create_hard_link(root_ / "outside" / "secret.txt", folders_.local_data / "data" / "hard", ec);
  // Some file systems allow no hard links, so the test is skipped there.
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  EXPECT_TRUE(check("data/hard"));
}

}  // namespace
}  // namespace morvik::shell
