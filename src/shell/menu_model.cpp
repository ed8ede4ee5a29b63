/*
 * Builds and edits the menu tree as plain data. MenuEntry factories create items, separators,
 * standard items and submenus, and remove and insert edit a submenu's children by position.
 * standard_label supplies the fixed text for standard items. gtk_accelerator rewrites
 * "Ctrl+Shift+K"-style strings into GTK accelerator syntax. default_menu_bar assembles the initial
 * menus.
 */
#include "shell/menu_model.hpp"

#include <cctype>

#include "base/quote.hpp"

namespace morvik::shell {

std::string ShellError::debug() const { return "ShellError(" + quote_debug(message) + ")"; }

MenuEntry MenuEntry::item(std::string id, std::string label, bool enabled, std::string accelerator) {
  MenuEntry e;
  e.kind = Kind::Item;
  e.id = std::move(id);
  e.label = std::move(label);
  e.enabled = enabled;
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry MenuEntry::separator() {
  MenuEntry e;
  e.kind = Kind::Separator;
  return e;
}

MenuEntry MenuEntry::standard_item(StandardItem which) {
  MenuEntry e;
  e.kind = Kind::Standard;
  e.standard = which;
  e.label = standard_label(which);
  return e;
}

MenuEntry MenuEntry::submenu(std::optional<std::string> title, std::vector<MenuEntry> items) {
  MenuEntry e;
  e.kind = Kind::Submenu;
  e.title = std::move(title);
  e.items = std::move(items);
  return e;
}

// Removal needs position < size, while insert also accepts position == size, which appends. With 3
// items, insert(3) appends, but remove(3) fails.
std::expected<void, ShellError> MenuEntry::remove(std::size_t position) {
  if (kind != Kind::Submenu) return std::unexpected(ShellError{"not a submenu"});
  if (position >= items.size())
    return std::unexpected(ShellError{"no menu item at position " + std::to_string(position)});
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
  return {};
}

std::expected<void, ShellError> MenuEntry::insert(std::size_t position, MenuEntry entry) {
  if (kind != Kind::Submenu) return std::unexpected(ShellError{"not a submenu"});
  if (position > items.size()) {
    return std::unexpected(ShellError{"cannot insert a menu item at position " + std::to_string(position)});
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
  return {};
}

std::string MenuEvent::debug() const { return "MenuEvent { id: " + quote_debug(id) + " }"; }

std::string standard_label(StandardItem which) {
  switch (which) {
    case StandardItem::CloseWindow: return "Close Window";
    case StandardItem::Quit: return "Quit";
    case StandardItem::Undo: return "Undo";
    case StandardItem::Redo: return "Redo";
    case StandardItem::Cut: return "Cut";
    case StandardItem::Copy: return "Copy";
    case StandardItem::Paste: return "Paste";
    case StandardItem::SelectAll: return "Select All";
    case StandardItem::Minimize: return "Minimize";
    case StandardItem::Maximize: return "Maximize";
    case StandardItem::Fullscreen: return "Toggle Full Screen";
  }
  // This is reached only for a value outside the listed enumerators.
  return {};
}

// Example: "CmdOrCtrl+Shift+K" gives "<Primary><Shift>k". Modifiers accumulate in the order they
// appear. Only the last non-modifier token is kept as the key, and with no key the result is "".
std::string gtk_accelerator(std::string_view accelerator) {
  std::string mods, key;
  std::size_t start = 0;
  // The <= lets the loop read the token after the final '+'. It stops once start passes the end,
  // at size+1.
  while (start <= accelerator.size()) {
    auto plus = accelerator.find('+', start);
    if (plus == std::string_view::npos) plus = accelerator.size();
    std::string_view token = accelerator.substr(start, plus - start);
    start = plus + 1;
    if (token == "CommandOrControl" || token == "CmdOrControl" || token == "CmdOrCtrl" || token == "CommandOrCtrl" ||
        token == "Control" || token == "Ctrl") {
      mods += "<Primary>";
    } else if (token == "Shift") {
      mods += "<Shift>";
    } else if (token == "Alt" || token == "Option") {
      mods += "<Alt>";
    } else if (token == "Super" || token == "Command" || token == "Cmd" || token == "Meta") {
      mods += "<Super>";
    } else if (!token.empty()) {
      key.clear();
      // The key is lowercased, so "K" becomes "k".
      for (char c : token) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (key.empty()) return {};
  return mods + key;
}

}  // namespace morvik::shell

namespace morvik::shell {

Menu default_menu_bar(const std::string& product_name) {
  using E = MenuEntry;
  using S = StandardItem;
  Menu m;
  // The first menu is titled with the product name and holds Quit. File, Edit, View and Window
  // follow.
  m.items.push_back(E::submenu(product_name, {E::standard_item(S::Quit)}));
  m.items.push_back(E::submenu("File", {E::standard_item(S::CloseWindow)}));
  m.items.push_back(E::submenu(
      "Edit", {E::standard_item(S::Undo), E::standard_item(S::Redo), E::separator(), E::standard_item(S::Cut),
               E::standard_item(S::Copy), E::standard_item(S::Paste), E::standard_item(S::SelectAll)}));
  m.items.push_back(E::submenu("View", {E::standard_item(S::Fullscreen)}));
  m.items.push_back(E::submenu("Window", {E::standard_item(S::Minimize), E::standard_item(S::Maximize)}));
  return m;
}

}  // namespace morvik::shell
