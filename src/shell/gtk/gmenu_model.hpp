#pragma once
// The menu model turned into GLib's GMenu: what the backend hands to the application as its menu
// bar. Separators become section breaks; custom items activate "app.menu-event" with their id.

#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "shell/gtk/handles.hpp"
#include "shell/menu_model.hpp"

namespace morvik::shell {

struct GMenuBar {
  Ref<GMenu> bar;
  // (detailed action name, GTK accelerator) to register with the application.
  std::vector<std::pair<std::string, std::string>> accels;
};

// The action (without "app.") that carries out a standard item.
const char* standard_action(StandardItem item);

GMenuBar build_gmenu(const Menu& menu);

}  // namespace morvik::shell
