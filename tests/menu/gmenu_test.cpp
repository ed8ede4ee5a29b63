// The customised menu as the GTK backend hands it over: a GMenu, built without a display.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "menu/menu.hpp"
#include "shell/gtk/gmenu_model.hpp"

namespace morvik::menu {
namespace {

using shell::Menu;
using shell::ShellError;

// Just enough of an application for customize: the menu, kept.
class MenuOnlyApp : public shell::App {
 public:
  // Starts from the shell's default bar titled "Morvik". customize reads it through menu() and
  // writes its result back through set_menu.
  Menu menu_ = shell::default_menu_bar("Morvik");
  std::expected<Menu, ShellError> menu() override { return menu_; }
  std::expected<void, ShellError> set_menu(Menu m) override {
    menu_ = std::move(m);
    return {};
  }
  // The handler is dropped, because only the shape of the built menu is tested here.
  void on_menu_event(std::function<void(App&, const shell::MenuEvent&)>) override {}
  std::vector<std::string> window_labels() override { return {}; }
  std::expected<bool, ShellError> is_focused(std::string_view) override { return false; }
  void request_close(std::string_view) override {}
  std::expected<void, ShellError> create_window(const shell::WindowRequest&) override { return {}; }
};

// Returns "" when the attribute is absent or not a string. When present, GLib hands over an
// allocated copy, which is freed once it is in a std::string.
std::string attribute(GMenuModel* m, int i, const char* name) {
  gchar* v = nullptr;
  if (!g_menu_model_get_item_attribute(m, i, name, "s", &v)) return {};
  std::string out = v;
  g_free(v);
  return out;
}

// The caller owns the returned reference, so every submenu or section obtained here must be
// released with g_object_unref.
GMenuModel* link(GMenuModel* m, int i, const char* name) {
  return g_menu_model_get_item_link(m, i, name);  // new reference
}

struct Item {
  std::string label, action, target, accel;
  bool operator==(const Item&) const = default;
};

// Reads each item of one section. label, action and accel default to "" when absent, and target is
// read only when it holds a string variant.
std::vector<Item> items_of(GMenuModel* section) {
  std::vector<Item> out;
  for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
    Item it{attribute(section, i, "label"), attribute(section, i, "action"), {}, attribute(section, i, "accel")};
    if (GVariant* t = g_menu_model_get_item_attribute_value(section, i, "target", G_VARIANT_TYPE_STRING)) {
      it.target = g_variant_get_string(t, nullptr);
      g_variant_unref(t);
    }
    out.push_back(it);
  }
  return out;
}

// Runs customize and then build_gmenu without any display, so this checks only the model GTK would
// receive.
TEST(GMenuBar, CustomisedFileMenu) {
  MenuOnlyApp app;
  ASSERT_TRUE(customize(app));
  shell::GMenuBar built = shell::build_gmenu(app.menu_);
  // built.bar owns the model, so this borrowed pointer is not unreferenced.
  GMenuModel* bar = G_MENU_MODEL(built.bar.get());

  std::vector<std::string> titles;
  for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) titles.push_back(attribute(bar, i, "label"));
  EXPECT_EQ(titles, (std::vector<std::string>{"Morvik", "File", "Edit", "View", "Window"}));

  // Index 1 is File, per the title order checked just above.
  GMenuModel* file = link(bar, 1, G_MENU_LINK_SUBMENU);
  ASSERT_NE(file, nullptr);
  // The separator splits File into two sections.
  ASSERT_EQ(g_menu_model_get_n_items(file), 2);
  GMenuModel* first = link(file, 0, G_MENU_LINK_SECTION);
  GMenuModel* second = link(file, 1, G_MENU_LINK_SECTION);
  // Every custom item triggers the one app.menu-event action, with its menu id as the string
  // target. Accelerators are already in GTK form, for example CommandOrControl+N becomes
  // <Primary>n.
  EXPECT_EQ(items_of(first), (std::vector<Item>{{"New Window", "app.menu-event", "new_window", "<Primary>n"},
                                                {"New Tab", "app.menu-event", "new_tab", "<Primary>t"}}));
  EXPECT_EQ(items_of(second),
            (std::vector<Item>{{"Close Tab", "app.menu-event", "close_tab", "<Primary>w"},
                               {"Close Window", "app.menu-event", "close_window", "<Primary><Shift>w"}}));
  g_object_unref(first);
  g_object_unref(second);
  g_object_unref(file);

  // Edit keeps its standard items; the page's own keys are not taken by accelerators there.
  GMenuModel* edit = link(bar, 2, G_MENU_LINK_SUBMENU);
  GMenuModel* edit_first = link(edit, 0, G_MENU_LINK_SECTION);
  // Undo and Redo carry no accel attribute, so they read back as "".
  EXPECT_EQ(items_of(edit_first), (std::vector<Item>{{"Undo", "app.undo", "", ""}, {"Redo", "app.redo", "", ""}}));
  g_object_unref(edit_first);
  g_object_unref(edit);

  using A = std::pair<std::string, std::string>;
  // Each accelerator is registered against the detailed action name, with the target in quotes, so
  // the same action can have a distinct key per item.
  EXPECT_EQ(built.accels, (std::vector<A>{{"app.quit", "<Primary>q"},
                                          {"app.menu-event('new_window')", "<Primary>n"},
                                          {"app.menu-event('new_tab')", "<Primary>t"},
                                          {"app.menu-event('close_tab')", "<Primary>w"},
                                          {"app.menu-event('close_window')", "<Primary><Shift>w"}}));
}

}  // namespace
}  // namespace morvik::menu
