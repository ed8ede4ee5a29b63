/*
 * Turns a Menu description into a GMenu model for the menu bar, collecting the accelerators to
 * register for its actions along the way. build_gmenu makes one bar submenu per top-level submenu
 * entry. build_submenu and append_entry call each other to descend, with separators splitting
 * items into sections. Enabled items target the menu-event action with their id, disabled items
 * target the disabled action, and standard items target their named action.
 */
#include "shell/gtk/gmenu_model.hpp"

namespace morvik::shell {

namespace {

// Declared ahead because append_entry and build_submenu recurse into each other.
Ref<GMenu> build_submenu(const MenuEntry& submenu, GMenuBar& out);

void append_entry(GMenu* section, const MenuEntry& e, GMenuBar& out) {
  switch (e.kind) {
    case MenuEntry::Kind::Separator: break;  // handled by the caller
    case MenuEntry::Kind::Submenu: {
      Ref<GMenu> inner = build_submenu(e, out);
      // A submenu with no title gets an empty label.
      g_menu_append_submenu(section, e.title ? e.title->c_str() : "", G_MENU_MODEL(inner.get()));
      break;
    }
    case MenuEntry::Kind::Standard: {
      const std::string action = std::string("app.") + standard_action(e.standard);
      Ref<GMenuItem> item(g_menu_item_new(e.label.c_str(), action.c_str()));
      g_menu_append_item(section, item.get());
      // Only Quit gets a built-in accelerator.
      if (e.standard == StandardItem::Quit) out.accels.emplace_back(action, "<Primary>q");
      break;
    }
    case MenuEntry::Kind::Item: {
      Ref<GMenuItem> item(g_menu_item_new(e.label.c_str(), nullptr));
      const char* action = e.enabled ? "app.menu-event" : "app.menu-disabled";
      // The floating reference is sunk so the value stays owned here while it is set on the item
      // and used below for the detailed name; the unref at the end releases it.
      GVariant* target = g_variant_ref_sink(g_variant_new_string(e.id.c_str()));
      g_menu_item_set_action_and_target_value(item.get(), action, target);
      std::string accel = gtk_accelerator(e.accelerator);
      // The accel attribute only shows the shortcut in the menu; registering it happens through
      // out.accels.
      if (!accel.empty()) g_menu_item_set_attribute(item.get(), "accel", "s", accel.c_str());
      g_menu_append_item(section, item.get());
      // A disabled item shows its shortcut, but none is registered for it. The detailed name
      // includes the id as target, so the key activates menu-event with the same id a click would.
      if (!accel.empty() && e.enabled) {
        gchar* detailed = g_action_print_detailed_name(action, target);
        out.accels.emplace_back(detailed, accel);
        g_free(detailed);
      }
      g_variant_unref(target);
      break;
    }
  }
}

Ref<GMenu> build_submenu(const MenuEntry& submenu, GMenuBar& out) {
  Ref<GMenu> menu(g_menu_new());
  Ref<GMenu> section(g_menu_new());
  // Adds the current section only if it holds items, then starts a new one: [A, separator,
  // separator, B] gives two sections, {A} and {B}, and a leading separator adds nothing.
  auto flush = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
      g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
    }
    section = Ref<GMenu>(g_menu_new());
  };
  for (const auto& e : submenu.items) {
    if (e.kind == MenuEntry::Kind::Separator) {
      flush();
    } else {
      append_entry(section.get(), e, out);
    }
  }
  // Adds the last run of items, those after the final separator.
  flush();
  return menu;
}

}  // namespace

const char* standard_action(StandardItem item) {
  switch (item) {
    case StandardItem::CloseWindow: return "close-window";
    case StandardItem::Quit: return "quit";
    case StandardItem::Undo: return "undo";
    case StandardItem::Redo: return "redo";
    case StandardItem::Cut: return "cut";
    case StandardItem::Copy: return "copy";
    case StandardItem::Paste: return "paste";
    case StandardItem::SelectAll: return "select-all";
    case StandardItem::Minimize: return "minimize";
    case StandardItem::Maximize: return "maximize";
    case StandardItem::Fullscreen: return "fullscreen";
  }
  // Reached only for a value outside the listed ones.
  return "";
}

GMenuBar build_gmenu(const Menu& menu) {
  GMenuBar out{Ref<GMenu>(g_menu_new()), {}};
  for (const auto& top : menu.items) {
    // Top-level entries that are not submenus are skipped, so the bar holds only submenus.
    if (!top.is_submenu()) continue;
    Ref<GMenu> sub = build_submenu(top, out);
    g_menu_append_submenu(out.bar.get(), top.title ? top.title->c_str() : "", G_MENU_MODEL(sub.get()));
  }
  return out;
}

}  // namespace morvik::shell
