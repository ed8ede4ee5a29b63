#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "config/embedded_config.hpp"
#include "shell/bridge.hpp"

namespace morvik::shell {
namespace {

namespace fs = std::filesystem;

class FakeHost : public ServiceHost {
 public:
  void open_file_dialog(const std::string& window, DialogDone done) override {
    dialog_windows.push_back(window);
    done(next_choice);
  }
  std::expected<void, std::string> set_title(const std::string& label, const std::string& title) override {
    if (label != "main") return std::unexpected("window not found: " + label);
    titles.push_back(title);
    return {};
  }
  std::expected<void, std::string> destroy(const std::string& label) override {
    destroyed.push_back(label);
    return {};
  }

  std::optional<std::string> next_choice;
  std::vector<std::string> dialog_windows, titles, destroyed;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("morvik-bridge-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    folders_ = {root_ / "data", root_ / "cache"};
    bridge_.emplace(permissions_, folders_, host_, [this](Invocation inv) {
      if (inv.command != "adapter_query") return false;
      invocations_.push_back(inv.command + " " + inv.window_label + " " + inv.args_json);
      inv.reply({true, "\"handled\""});
      return true;
    });
  }
  void TearDown() override { fs::remove_all(root_); }

  Reply call(std::string command, std::string body, std::string window = "main", Origin origin = Origin::Local) {
    std::optional<Reply> out;
    bridge_->dispatch({std::move(command), std::move(body), std::move(window), origin},
                      [&](Reply r) { out = std::move(r); });
    EXPECT_TRUE(out) << "no reply";
    return out.value_or(Reply{});
  }

  PermissionTable permissions_ = config::permissions();
  fs::path root_;
  Folders folders_;
  FakeHost host_;
  std::vector<std::string> invocations_;
  std::optional<Bridge> bridge_;
};

TEST_F(BridgeTest, PageCommands) {
  Reply r = call("adapter_query", R"({"query":"select 1"})", "w-2");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "\"handled\"");
  ASSERT_EQ(invocations_.size(), 1u);
  EXPECT_EQ(invocations_[0], R"(adapter_query w-2 {"query":"select 1"})");

  r = call("Adapter_Query", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "\"Command Adapter_Query not found\"");

  r = call("adapter_query", "{}", "main", Origin::Remote);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(invocations_.size(), 1u);  // never reached the handler
}

TEST_F(BridgeTest, ServicesOutsideTheTableAreRefused) {
  for (const char* key : {"window:close", "window:set_size", "fs:remove", "plugin:anything"}) {
    Reply r = call(key, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, std::string("\"Command ") + key + " not allowed by ACL\"");
  }
  Reply r = call("window:set_title", R"({"label":"main","title":"x"})", "main", Origin::Remote);
  EXPECT_EQ(r.body, "\"Command window:set_title not allowed by ACL\"");
  EXPECT_TRUE(host_.titles.empty());
}

TEST_F(BridgeTest, FileServiceRoundTrip) {
  EXPECT_EQ(call("fs:exists", R"({"path":"data/favorites.json"})").body, "false");
  Reply r = call("fs:mkdir", R"({"path":"data","recursive":true})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  r = call("fs:write_text_file", R"({"path":"data/favorites.json","contents":"{\"iv\":\"00\"}"})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(call("fs:exists", R"({"path":"data/favorites.json"})").body, "true");
  r = call("fs:read_text_file", R"({"path":"data/favorites.json"})", "0b6c7f2e-3f1a-4c7b-9a51-1d2e3f4a5b6c");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, R"("{\"iv\":\"00\"}")");

  r = call("fs:read_text_file", R"({"path":"data/missing.json"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.body.find("No such file or directory"), std::string::npos) << r.body;
}

TEST_F(BridgeTest, FileServiceRefusalsTouchNothing) {
  Reply r = call("fs:write_text_file", R"({"path":"../escaped.txt","contents":"x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "\"forbidden path: " + (folders_.local_data / "../escaped.txt").string() + "\"");
  r = call("fs:mkdir", R"({"path":"/tmp/morvik-bridge-should-not-exist","recursive":true})");
  EXPECT_EQ(r.body, "\"forbidden path: /tmp/morvik-bridge-should-not-exist\"");
  EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/morvik-bridge-should-not-exist"));

  r = call("fs:exists", "{}");
  EXPECT_EQ(r.body, "\"invalid args `path` for command `fs:exists`: command fs:exists missing required key path\"");
  r = call("fs:write_text_file", R"({"path":"a.txt","contents":5})");
  EXPECT_FALSE(r.ok);
  r = call("fs:exists", "[1]");
  EXPECT_FALSE(r.ok);
}

TEST_F(BridgeTest, WindowAndDialogServices) {
  Reply r = call("window:set_title", R"({"label":"main","title":"New Connection"})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(host_.titles, std::vector<std::string>{"New Connection"});
  r = call("window:set_title", R"({"label":"gone","title":"x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "\"window not found: gone\"");
  r = call("window:destroy", R"({"label":"main"})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(host_.destroyed, std::vector<std::string>{"main"});

  EXPECT_EQ(call("dialog:open", "{}").body, "null");  // cancelled
  host_.next_choice = "/home/u/db.sqlite";
  EXPECT_EQ(call("dialog:open", "", "w-2").body, "\"/home/u/db.sqlite\"");
  EXPECT_EQ(host_.dialog_windows, (std::vector<std::string>{"main", "w-2"}));
}

}  // namespace
}  // namespace morvik::shell
