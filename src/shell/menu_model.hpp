#pragma once
// The application menu as plain data: what the menu code reads and rearranges, and what a
// backend turns into its native menu bar.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_error.hpp"

namespace morvik::shell {

// Items whose action the shell itself provides.
enum class StandardItem { CloseWindow, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Maximize, Fullscreen };

struct MenuEntry {
  enum class Kind { Item, Separator, Standard, Submenu };
  Kind kind = Kind::Item;
  // Item
  std::string id;
  std::string label;
  bool enabled = true;
  std::string accelerator;  // "CommandOrControl+Shift+W"; empty for none
  // Standard
  StandardItem standard = StandardItem::CloseWindow;
  // Submenu: the title, or nothing when it cannot be read
  std::optional<std::string> title;
  std::vector<MenuEntry> items;

  static MenuEntry item(std::string id, std::string label, bool enabled, std::string accelerator);
  static MenuEntry separator();
  static MenuEntry standard_item(StandardItem which);
  static MenuEntry submenu(std::optional<std::string> title, std::vector<MenuEntry> items);

  bool is_submenu() const { return kind == Kind::Submenu; }
  // Submenu operations; both refuse a position past the end.
  std::expected<void, ShellError> remove(std::size_t position);
  std::expected<void, ShellError> insert(std::size_t position, MenuEntry entry);
};

// The top level of the menu bar: a list of submenus.
struct Menu {
  std::vector<MenuEntry> items;
};

struct MenuEvent {
  std::string id;
  std::string debug() const;  // MenuEvent { id: "new_window" }
};

// The label of a standard item, as the default menu bar shows it.
std::string standard_label(StandardItem which);

// "CommandOrControl+Shift+W" in GTK's accelerator form ("<Primary><Shift>w"); empty when the
// text names no key.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace morvik::shell

namespace morvik::shell {

// The menu bar the shell starts with: an application submenu with Quit, "File" holding only the
// standard Close Window item, "Edit", "View" and "Window" with their standard items.
Menu default_menu_bar(const std::string& product_name);

}  // namespace morvik::shell
