/*
 * Edits the File submenu and then installs the application menu. The menu is fetched, its File
 * entry is rewritten in place, and the result is applied with set_menu before the event handler is
 * registered.
 */
#include "menu/menu.hpp"

#include <string>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/output.hpp"

namespace morvik::menu {

std::expected<void, shell::ShellError> customize(shell::App& app) {
  auto menu = app.menu();
  if (!menu) return std::unexpected(menu.error());

  shell::MenuEntry* file = nullptr;
  for (auto& entry : menu->items) {
    // Only the first submenu titled exactly "File" is changed. Without one, the menu is applied
    // unchanged and the handler is still registered.
    if (entry.is_submenu() && entry.title && *entry.title == "File") {
      file = &entry;
      break;
    }
  }
  if (file) {
    // Only item 0 is removed. The five entries then go in at positions 0 to 4, ahead of any
    // remaining items, in the order listed.
    if (!file->items.empty()) {
      if (auto r = file->remove(0); !r) return std::unexpected(r.error());
    }
    using shell::MenuEntry;
    MenuEntry entries[] = {
        MenuEntry::item("new_window", "New Window", true, "CommandOrControl+N"),
        MenuEntry::item("new_tab", "New Tab", true, "CommandOrControl+T"),
        MenuEntry::separator(),
        MenuEntry::item("close_tab", "Close Tab", true, "CommandOrControl+W"),
        MenuEntry::item("close_window", "Close Window", true, "CommandOrControl+Shift+W"),
    };
    std::size_t position = 0;
    for (auto& e : entries) {
      if (auto r = file->insert(position++, std::move(e)); !r) return std::unexpected(r.error());
    }
  }
  if (auto r = app.set_menu(std::move(*menu)); !r) return std::unexpected(r.error());
  app.on_menu_event(menu_event_handler);
  return {};
}

void menu_event_handler(shell::App& app, const shell::MenuEvent& event) {
  print_out("menu event: " + event.debug());
  // Asks every window that reports focus to close. A window whose focus query fails or answers
  // false is skipped.
  if (event.id == "close_window") {
    for (const auto& label : app.window_labels()) {
      auto focused = app.is_focused(label);
      if (focused && *focused) app.request_close(label);
    }
    return;
  }
  if (event.id == "new_window") {
    // One generator per thread, seeded once. Each new window gets a random UUID label. Every other
    // event id is only logged.
    static thread_local boost::uuids::random_generator uuids;
    const std::string label = boost::uuids::to_string(uuids());
    auto created = app.create_window({label, "/", 1280.0, 800.0});
    if (created) {
      print_out("Opened window " + label);
    } else {
      print_out("Unable to open window " + label + "! " + created.error().debug());
    }
  }
}

}  // namespace morvik::menu
