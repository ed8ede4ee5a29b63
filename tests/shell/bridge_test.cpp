/*
 * Tests the Bridge, which takes a command from a window and checks it against the permission table
 * from the embedded config. It then hands the command to the page-command handler or runs a file,
 * window or dialog service, answering with a Reply whose body is JSON. FakeHost stands in for the
 * window system and records what it is asked. BridgeTest builds a Bridge over two folders under a
 * temporary directory, with a handler that takes only "adapter_query". Its call helper expects the
 * reply to arrive before dispatch returns; the threading test passes its own job queues to see the
 * deferred work.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "config/embedded_config.hpp"
#include "shell/bridge.hpp"
#include "support/temp_dir.hpp"

namespace morvik::shell {
namespace {

namespace fs = std::filesystem;

// Records every dialog, title and destroy request. The dialog answers at once with next_choice, so
// an empty optional stands for a cancelled dialog. Only the label "main" counts as an existing
// window for set_title.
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
    folders_ = {root_ / "data", root_ / "cache"};
    // The handler claims only the exact command "adapter_query". It logs the command, window label
    // and raw argument text separated by spaces, then replies ok with a JSON string. Returning
    // false for anything else lets the Bridge give its own not-found answer.
    bridge_.emplace(permissions_, folders_, host_, [this](Invocation inv) {
      if (inv.command != "adapter_query") return false;
      invocations_.push_back(inv.command + " " + inv.window_label + " " + inv.args_json);
      inv.reply({true, "\"handled\""});
      return true;
    });
  }
  // Dispatches one invocation and captures its reply through the callback. If no reply came before
  // dispatch returned, the test fails and a default Reply is returned so the caller's checks still
  // run.
  Reply call(std::string command, std::string body, std::string window = "main", Origin origin = Origin::Local) {
    std::optional<Reply> out;
    bridge_->dispatch({std::move(command), std::move(body), std::move(window), origin},
                      [&](Reply r) { out = std::move(r); });
    EXPECT_TRUE(out) << "no reply";
    return out.value_or(Reply{});
  }

  // Every file and link under the test's folder, with what it holds or where it leads.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    // recursive_directory_iterator throws on a missing folder, so a missing root gives an empty
    // map instead.
    if (!fs::exists(root_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      std::string what = "folder";
      // Links are tested first and recorded by where they point, even when the target is missing.
      // The iterator does not descend through directory links by default, so nothing outside the
      // root is listed.
      if (e.is_symlink()) {
        what = "link to " + fs::read_symlink(e.path()).string();
      } else if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        what = "file " + text.str();
      }
      out[e.path().string()] = what;
    }
    return out;
  }

  PermissionTable permissions_ = config::permissions();
  morvik::support::TempDir tmp_{"morvik-bridge"};
  // root_ is initialised from tmp_, so tmp_ must stay declared above it.
  fs::path root_ = tmp_.path();
  Folders folders_;
  FakeHost host_;
  std::vector<std::string> invocations_;
  // Declared last, so it is destroyed before the host and folders it was given. It is optional so
  // SetUp, and a test, can rebuild it with emplace.
  std::optional<Bridge> bridge_;
};

TEST_F(BridgeTest, PageCommands) {
  // From window "w-2" the handler sees the label and the argument text unchanged, as the logged
  // line shows.
  Reply r = call("adapter_query", R"({"query":"select 1"})", "w-2");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "\"handled\"");
  ASSERT_EQ(invocations_.size(), 1u);
  EXPECT_EQ(invocations_[0], R"(adapter_query w-2 {"query":"select 1"})");

  // Command names match exactly. A differently cased name is neither claimed by the handler nor a
  // service, so the reply is the quoted not-found message.
  r = call("Adapter_Query", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "\"Command Adapter_Query not found\"");

  // A page command from a remote origin is refused before the handler is asked.
  r = call("adapter_query", "{}", "main", Origin::Remote);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(invocations_.size(), 1u);  // never reached the handler
}

TEST_F(BridgeTest, ServicesOutsideTheTableAreRefused) {
  // Keys with a service prefix that the table does not grant get the ACL message, not the
  // not-found one.
  for (const char* key : {"window:close", "window:set_size", "fs:remove", "plugin:anything"}) {
    Reply r = call(key, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, std::string("\"Command ") + key + " not allowed by ACL\"");
  }
  // A granted service is still refused to a remote origin, and the host is never asked to set the
  // title.
  Reply r = call("window:set_title", R"({"label":"main","title":"x"})", "main", Origin::Remote);
  EXPECT_EQ(r.body, "\"Command window:set_title not allowed by ACL\"");
  EXPECT_TRUE(host_.titles.empty());
}

TEST_F(BridgeTest, FileServiceRoundTrip) {
  // Paths are relative to the local-data folder. Because replies carry JSON, existence comes back
  // as the bare literals true and false, and a finished mkdir as null.
  EXPECT_EQ(call("fs:exists", R"({"path":"data/favorites.json"})").body, "false");
  Reply r = call("fs:mkdir", R"({"path":"data","recursive":true})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  r = call("fs:write_text_file", R"({"path":"data/favorites.json","contents":"{\"iv\":\"00\"}"})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(call("fs:exists", R"({"path":"data/favorites.json"})").body, "true");
  // Any window label may use the file service. The file's text comes back as a JSON string with
  // its quotes escaped.
  r = call("fs:read_text_file", R"({"path":"data/favorites.json"})", "0b6c7f2e-3f1a-4c7b-9a51-1d2e3f4a5b6c");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, R"("{\"iv\":\"00\"}")");

  r = call("fs:read_text_file", R"({"path":"data/missing.json"})");
  EXPECT_FALSE(r.ok);
  // A failed read reports the system's error message, so only its wording is searched for.
  EXPECT_NE(r.body.find("No such file or directory"), std::string::npos) << r.body;
}

TEST_F(BridgeTest, FileServiceRefusalsTouchNothing) {
  Reply r = call("fs:write_text_file", R"({"path":"../escaped.txt","contents":"x"})");
  EXPECT_FALSE(r.ok);
  // The refusal names the local-data folder joined with the path as given, not normalised.
  EXPECT_EQ(r.body, "\"forbidden path: " + (folders_.local_data / "../escaped.txt").string() + "\"");
  // An absolute path outside both folders is reported just as it was given, since joining an
  // absolute path replaces the folder.
  r = call("fs:mkdir", R"({"path":"/tmp/morvik-bridge-should-not-exist","recursive":true})");
  EXPECT_EQ(r.body, "\"forbidden path: /tmp/morvik-bridge-should-not-exist\"");
  EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/morvik-bridge-should-not-exist"));

  // Missing or mistyped arguments are refused before any path is checked, and the message names
  // both the key and the command.
  r = call("fs:exists", "{}");
  EXPECT_EQ(r.body, "\"invalid args `path` for command `fs:exists`: command fs:exists missing required key path\"");
  r = call("fs:write_text_file", R"({"path":"a.txt","contents":5})");
  EXPECT_FALSE(r.ok);
  r = call("fs:exists", "[1]");
  EXPECT_FALSE(r.ok);
}

// However a path is spelled, it is judged by where it really leads: padding past the system's
// path limit does not hide a link out of the folder, and a NUL does not cut a path short.
TEST_F(BridgeTest, RefusedPathsReadAndWriteNothing) {
  const fs::path data = folders_.local_data;
  fs::create_directories(data / "data");
  fs::create_directories(root_ / "outside");
  std::ofstream(data / "data" / "x.json") << "inside";
  std::ofstream(root_ / "outside" / "secret.txt") << "outside";
  // One link leads to an existing folder outside. The other leads to a folder that does not exist,
  // so a write or mkdir through it would create something outside.
  fs::create_symlink(root_ / "outside", data / "data" / "synced");     // its folder is there
  fs::create_symlink(root_ / "outside-gone", data / "data" / "gone");  // its folder is missing
  // Each padding is 4200 characters, so every spelling is longer than Linux's 4096-byte PATH_MAX.
  const std::string slashes(4200, '/');
  std::string padded_dots;
  for (int i = 0; i < 2100; ++i) padded_dots += "./";
  using namespace std::string_literals;
  const std::vector<std::string> through_links = {
      padded_dots + "data/synced/secret.txt",
      "data" + slashes + "synced/secret.txt",
      padded_dots + "data/gone/new.txt",
      "data" + slashes + "gone/new.txt",
      padded_dots + "data/synced",
      "data" + slashes + "gone",
  };
  // The s suffix keeps the embedded NUL and the bytes after it in each std::string, where a C
  // string would end at the NUL.
  const std::vector<std::string> with_nul = {
      "data/x.json\0.bak"s, "..\0"s, "data/synced\0/secret.txt"s, "data\0/../../outside/secret.txt"s, "\0"s,
  };
  auto refused_everywhere = [&](const std::string& rel) {
    // The expected body is the refusal text serialised by Boost.JSON, so a NUL in rel appears
    // escaped inside it.
    const std::string expected =
        boost::json::serialize(boost::json::string("forbidden path: " + (folders_.local_data / rel).string()));
    for (const char* command : {"fs:exists", "fs:read_text_file", "fs:write_text_file", "fs:mkdir"}) {
      // One object carries every key the four commands read, so each call can be refused only
      // because of its path, not a missing argument.
      boost::json::object args{{"path", rel}, {"contents", "written"}, {"recursive", true}};
      Reply r = call(command, boost::json::serialize(args));
      // Only the last 40 characters are printed, since the padded paths run to thousands.
      EXPECT_FALSE(r.ok) << command << " " << rel.substr(rel.size() > 40 ? rel.size() - 40 : 0);
      EXPECT_EQ(r.body, expected) << command;
    }
  };

  // The snapshot is taken before any refused call, so anything a write or mkdir let through shows
  // up as a changed map.
  const auto before = tree();
  for (const auto& rel : through_links) refused_everywhere(rel);
  for (const auto& rel : with_nul) refused_everywhere(rel);
  EXPECT_EQ(tree(), before);
  // The missing link target is checked by name as well, because a write through the link would
  // create it.
  EXPECT_FALSE(fs::exists(root_ / "outside-gone"));

  // The padding alone is no reason to refuse: it names what it names.
  Reply r =
      call("fs:read_text_file", boost::json::serialize(boost::json::object{{"path", padded_dots + "data/x.json"}}));
  // The same padding in front of a path that leads to a real file inside is read normally.
  EXPECT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "\"inside\"");

  // With the local-data folder missing, a NUL is still refused and nothing is made.
  fs::remove_all(folders_.local_data);
  // Taken after the folder is removed, so a call that recreated it while handling a NUL path would
  // change this map.
  const auto bare = tree();
  for (const auto& rel : with_nul) refused_everywhere(rel);
  EXPECT_EQ(tree(), bare);
}

// The file service's disk work, and reading its arguments, go to the work thread; the window
// services come back to the main thread. Nothing of either is done by dispatch itself.
TEST_F(BridgeTest, ServiceWorkLeavesTheDispatchingThread) {
  // These two queues stand in for the work thread and the main thread. The Bridge hands jobs to
  // them, and nothing runs until run drains a queue.
  std::vector<std::move_only_function<void()>> work, main;
  auto run = [](std::vector<std::move_only_function<void()>>& jobs) {
    // Jobs are moved out and the queue is cleared before running. A job that queues another job
    // then adds to the fresh vector, not the one being iterated.
    auto now = std::move(jobs);
    jobs.clear();
    for (auto& j : now) j();
  };
  // No page handler is given, since only services are sent; the work queue is passed first and the
  // main queue second.
  Bridge bridge(permissions_, folders_, host_, nullptr,
                {[&](std::move_only_function<void()> j) { work.push_back(std::move(j)); },
                 [&](std::move_only_function<void()> j) { main.push_back(std::move(j)); }});
  std::vector<Reply> replies;
  auto send = [&](std::string command, std::string body) {
    bridge.dispatch({std::move(command), std::move(body), "main", Origin::Local},
                    [&](Reply r) { replies.push_back(std::move(r)); });
  };
  fs::create_directories(folders_.local_data);
  send("fs:write_text_file", R"({"path":"first.txt","contents":"1"})");
  send("fs:write_text_file", R"({"path":"first.txt","contents":"2"})");
  send("window:set_title", R"({"label":"main","title":"Later"})");
  // Nothing has happened yet. The window service's job waits on the work queue too, because its
  // arguments are read there.
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(fs::exists(folders_.local_data / "first.txt"));
  ASSERT_EQ(work.size(), 3u);
  run(work);
  // Running the work queue answers both writes. The window service has only moved a job to the
  // main queue and has not replied yet.
  ASSERT_EQ(replies.size(), 2u);
  std::ifstream in(folders_.local_data / "first.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The second write's text is what remains, so the work jobs ran in dispatch order.
  EXPECT_EQ(text, "2");  // in the order sent
  EXPECT_TRUE(host_.titles.empty());
  ASSERT_EQ(main.size(), 1u);
  run(main);
  EXPECT_EQ(host_.titles, std::vector<std::string>{"Later"});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_TRUE(replies[2].ok);

  // A refusal by the permission table needs neither.
  send("window:close", "{}");
  // The refusal is answered inside dispatch and queues no job.
  EXPECT_EQ(replies.size(), 4u);
  EXPECT_TRUE(work.empty());
}

// A file name is bytes; the reply is JSON, which is UTF-8.
TEST_F(BridgeTest, RepliesAreUtf8WhateverTheSystemsTextsHold) {
  // The chosen path holds a byte that is not valid UTF-8. The reply carries the replacement
  // character's bytes in its place.
  host_.next_choice = "/home/u/caf\xE9.db";
  EXPECT_EQ(call("dialog:open", "{}").body, "\"/home/u/caf\xEF\xBF\xBD.db\"");
  const fs::path odd = root_ / "d\xFF";
  // The Bridge is rebuilt so it takes the changed folder. The invalid byte in the folder name then
  // appears in the error text only in replaced form.
  folders_.local_data = odd;
  bridge_.emplace(permissions_, folders_, host_, nullptr);
  Reply r = call("fs:read_text_file", R"({"path":"missing.txt"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.find('\xFF'), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("d\xEF\xBF\xBD/missing.txt"), std::string::npos) << r.body;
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

  // With next_choice empty, the reply is JSON null.
  EXPECT_EQ(call("dialog:open", "{}").body, "null");  // cancelled
  host_.next_choice = "/home/u/db.sqlite";
  // An empty argument text is accepted for dialog:open, and each dialog is opened for the calling
  // window, as the recorded labels show.
  EXPECT_EQ(call("dialog:open", "", "w-2").body, "\"/home/u/db.sqlite\"");
  EXPECT_EQ(host_.dialog_windows, (std::vector<std::string>{"main", "w-2"}));
}

}  // namespace
}  // namespace morvik::shell
