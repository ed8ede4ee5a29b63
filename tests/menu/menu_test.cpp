/*
 * Tests customize and menu_event_handler against FakeApp, an in-memory shell::App that records
 * menu writes, created windows, close requests and the installed event handler. customize must
 * fill the first submenu titled exactly "File" with five entries, install a handler, and leave
 * every other submenu as it was. A refused set_menu fails the hook and leaves no handler
 * installed. The event tests capture stdout to check the log line printed for each event, and
 * check what new_window and close_window do to the fake's windows.
 */
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "menu/menu.hpp"

namespace morvik::menu {
namespace {

using shell::Menu;
using shell::MenuEntry;
using shell::ShellError;

// Each failure switch and record is a public field, so tests can set it up and inspect it
// directly.
class FakeApp : public shell::App {
 public:
  explicit FakeApp(Menu m) : menu_(std::move(m)) {}

  std::expected<Menu, ShellError> menu() override { return menu_; }
  std::expected<void, ShellError> set_menu(Menu m) override {
    // A refusal leaves menu_ and sets unchanged, which is what customize's error path sees.
    if (refuse_set) return std::unexpected(ShellError{"menu refused"});
    menu_ = std::move(m);
    ++sets;
    return {};
  }
  // Keeping the handler lets a test check whether customize installed one.
  void on_menu_event(std::function<void(App&, const shell::MenuEvent&)> h) override { handler = std::move(h); }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (auto& [label, focused] : windows) out.push_back(label);
    return out;
  }
  // A known label with no focus state makes the query fail with "focus unknown". An unknown label
  // counts as not focused.
  std::expected<bool, ShellError> is_focused(std::string_view label) override {
    for (auto& [l, focused] : windows) {
      if (l == label) {
        if (!focused) return std::unexpected(ShellError{"focus unknown"});
        return *focused;
      }
    }
    return false;
  }
  void request_close(std::string_view label) override { closed.emplace_back(label); }
  std::expected<void, ShellError> create_window(const shell::WindowRequest& r) override {
    // With refuse_create set, nothing is recorded and the error text is "no display".
    if (refuse_create) return std::unexpected(ShellError{"no display"});
    created.push_back(r);
    return {};
  }

  Menu menu_;
  bool refuse_set = false, refuse_create = false;
  int sets = 0;
  std::function<void(App&, const shell::MenuEvent&)> handler;
  // Each window is a label plus its focus state. nullopt makes is_focused fail for that label.
  std::vector<std::pair<std::string, std::optional<bool>>> windows;
  std::vector<std::string> closed;
  std::vector<shell::WindowRequest> created;
};

// Returns the first submenu with exactly this title, or nullptr if there is none.
const MenuEntry* submenu(const Menu& m, const std::string& title) {
  for (auto& e : m.items) {
    if (e.is_submenu() && e.title == title) return &e;
  }
  return nullptr;
}

TEST(Customize, FileHoldsExactlyTheFiveEntries) {
  const Menu before = shell::default_menu_bar("Morvik");
  FakeApp app(before);
  ASSERT_TRUE(customize(app));
  // customize writes the menu exactly once.
  EXPECT_EQ(app.sets, 1);
  ASSERT_TRUE(app.handler);

  const MenuEntry* file = submenu(app.menu_, "File");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->items.size(), 5u);
  struct Want {
    MenuEntry::Kind kind;
    const char *id, *label, *accel;
  };
  // Expected order: two opening entries, a separator, then two closing entries. The accelerators
  // are in the shell's CommandOrControl form.
  const Want want[] = {
      {MenuEntry::Kind::Item, "new_window", "New Window", "CommandOrControl+N"},
      {MenuEntry::Kind::Item, "new_tab", "New Tab", "CommandOrControl+T"},
      {MenuEntry::Kind::Separator, "", "", ""},
      {MenuEntry::Kind::Item, "close_tab", "Close Tab", "CommandOrControl+W"},
      {MenuEntry::Kind::Item, "close_window", "Close Window", "CommandOrControl+Shift+W"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& e = file->items[i];
    EXPECT_EQ(e.kind, want[i].kind) << i;
    EXPECT_EQ(e.id, want[i].id) << i;
    EXPECT_EQ(e.label, want[i].label) << i;
    EXPECT_EQ(e.accelerator, want[i].accel) << i;
    if (e.kind == MenuEntry::Kind::Item) {
      EXPECT_TRUE(e.enabled);
    }
    EXPECT_NE(e.kind, MenuEntry::Kind::Standard) << "the standard Close Window item is gone";
  }
  // Every other submenu as the shell made it.
  ASSERT_EQ(app.menu_.items.size(), before.items.size());
  // For every other submenu, only kind and label are compared, entry by entry.
  for (std::size_t i = 0; i < before.items.size(); ++i) {
    if (before.items[i].title == "File") continue;
    EXPECT_EQ(app.menu_.items[i].title, before.items[i].title);
    ASSERT_EQ(app.menu_.items[i].items.size(), before.items[i].items.size());
    for (std::size_t k = 0; k < before.items[i].items.size(); ++k) {
      EXPECT_EQ(app.menu_.items[i].items[k].kind, before.items[i].items[k].kind);
      EXPECT_EQ(app.menu_.items[i].items[k].label, before.items[i].items[k].label);
    }
  }
}

TEST(Customize, OnlyTheSubmenuTitledExactlyFile) {
  Menu m;
  // The submenus are: an unreadable title, "file" in lower case, "File " with a trailing space, an
  // empty "File", and a second "File". Only the exact title "File" matches.
  m.items.push_back(MenuEntry::submenu(std::nullopt, {MenuEntry::item("x", "X", true, "")}));  // title unreadable
  m.items.push_back(MenuEntry::submenu("file", {MenuEntry::item("a", "A", true, "")}));
  m.items.push_back(MenuEntry::submenu("File ", {MenuEntry::item("b", "B", true, "")}));
  m.items.push_back(MenuEntry::submenu("File", {}));  // empty: loses nothing
  m.items.push_back(MenuEntry::submenu("File", {MenuEntry::item("c", "C", true, "")}));
  FakeApp app(m);
  ASSERT_TRUE(customize(app));
  EXPECT_EQ(app.menu_.items[0].items.size(), 1u);
  EXPECT_EQ(app.menu_.items[1].items.size(), 1u);
  EXPECT_EQ(app.menu_.items[2].items.size(), 1u);
  // The empty File is the first exact match, so it receives the five entries.
  ASSERT_EQ(app.menu_.items[3].items.size(), 5u);
  EXPECT_EQ(app.menu_.items[3].items[0].id, "new_window");
  EXPECT_EQ(app.menu_.items[4].items.size(), 1u);  // only the first File changes
}

// The fake refuses set_menu, and its message comes back unchanged in the hook's error.
TEST(Customize, ARefusedStepFailsTheHook) {
  FakeApp app(shell::default_menu_bar("Morvik"));
  app.refuse_set = true;
  auto r = customize(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "menu refused");
  EXPECT_FALSE(app.handler);
}

TEST(MenuEvents, NewWindowOpensUuidLabelledWindows) {
  FakeApp app(shell::default_menu_bar("Morvik"));
  testing::internal::CaptureStdout();
  menu_event_handler(app, {"new_window"});
  menu_event_handler(app, {"new_window"});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(app.created.size(), 2u);
  // Labels must be random version-4 UUIDs: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& w : app.created) {
    EXPECT_TRUE(std::regex_match(w.label, uuid)) << w.label;
    EXPECT_EQ(w.path, "/");
    EXPECT_EQ(w.width, 1280.0);
    EXPECT_EQ(w.height, 800.0);
  }
  EXPECT_NE(app.created[0].label, app.created[1].label);
  // Each event prints its own log line first, then "Opened window" followed by the new label.
  EXPECT_EQ(out, "menu event: MenuEvent { id: \"new_window\" }\nOpened window " + app.created[0].label +
                     "\nmenu event: MenuEvent { id: \"new_window\" }\nOpened window " + app.created[1].label + "\n");
}

// A failed create is printed with the label and the shell error, and nothing is added to created.
TEST(MenuEvents, AWindowThatCannotBeCreatedIsOnlyReported) {
  FakeApp app(shell::default_menu_bar("Morvik"));
  app.refuse_create = true;
  testing::internal::CaptureStdout();
  menu_event_handler(app, {"new_window"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(
      std::regex_match(out, std::regex("menu event: MenuEvent \\{ id: \"new_window\" \\}\n"
                                       "Unable to open window [0-9a-f-]{36}! ShellError\\(\"no display\"\\)\n")))
      << out;
}

TEST(MenuEvents, CloseWindowClosesOnlyTheFocusedOne) {
  FakeApp app(shell::default_menu_bar("Morvik"));
  // w-2's focus query fails, and w-3 is still found and closed.
  app.windows = {{"main", false}, {"w-2", std::nullopt}, {"w-3", true}};
  testing::internal::CaptureStdout();
  menu_event_handler(app, {"close_window"});
  app.windows = {{"main", false}, {"w-2", std::nullopt}};
  menu_event_handler(app, {"close_window"});  // nobody focused: nothing closes
  // None of these ids opens or closes anything, and each still prints its log line. Matching is
  // case-sensitive, so Close_Window does nothing.
  for (const char* id : {"new_tab", "close_tab", "Close_Window", "something"}) menu_event_handler(app, {id});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(app.closed, std::vector<std::string>{"w-3"});
  EXPECT_TRUE(app.created.empty());
  EXPECT_EQ(out,
            "menu event: MenuEvent { id: \"close_window\" }\n"
            "menu event: MenuEvent { id: \"close_window\" }\n"
            "menu event: MenuEvent { id: \"new_tab\" }\n"
            "menu event: MenuEvent { id: \"close_tab\" }\n"
            "menu event: MenuEvent { id: \"Close_Window\" }\n"
            "menu event: MenuEvent { id: \"something\" }\n");
}

// CommandOrControl maps to <Primary>, Shift to <Shift> and Alt to <Alt>, and the key is
// lower-cased. A modifier with no key, or empty text, gives "".
TEST(MenuModel, AcceleratorsInGtkForm) {
  EXPECT_EQ(shell::gtk_accelerator("CommandOrControl+N"), "<Primary>n");
  EXPECT_EQ(shell::gtk_accelerator("CommandOrControl+Shift+W"), "<Primary><Shift>w");
  EXPECT_EQ(shell::gtk_accelerator("Alt+F4"), "<Alt>f4");
  EXPECT_EQ(shell::gtk_accelerator("Shift"), "");
  EXPECT_EQ(shell::gtk_accelerator(""), "");
}

}  // namespace
}  // namespace morvik::menu
