// The menu bar and its actions: the menu-event action that carries an item's id, the standard
// items (quit, close, the editing commands, the window commands) and their accelerators.

#include <string>
#include <string_view>

#include "shell/gtk/gmenu_model.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace morvik::shell {

std::expected<void, ShellError> GtkShell::set_menu(Menu menu) {
  // The whole Menu is rebuilt into a fresh model on each call; only its top-level items are then
  // copied into the kept menu bar.
  GMenuBar built = build_gmenu(menu);
  // The windows' menu bars follow changes to the model they were given, not a new model set
  // later: keep one menu bar model and replace its contents.
  if (!menubar_) {
    // The first call creates the menu bar model and installs it on the application; later calls
    // reuse that same model.
    menubar_.reset(g_menu_new());
    gtk_application_set_menubar(app_.get(), G_MENU_MODEL(menubar_.get()));
  }
  // Clearing and refilling the same model lets windows that already show it pick up the change;
  // items are copied one at a time from the new bar, carrying their attributes and submenu links.
  g_menu_remove_all(menubar_.get());
  GMenuModel* fresh = G_MENU_MODEL(built.bar.get());
  for (int i = 0; i < g_menu_model_get_n_items(fresh); ++i) {
    Ref<GMenuItem> item(g_menu_item_new_from_model(fresh, i));
    g_menu_append_item(menubar_.get(), item.get());
  }
  // Accelerators collected while building are registered only after the bar is filled.
  for (const auto& [action, accel] : built.accels) set_accel(action, accel);
  menu_ = std::move(menu);
  return {};
}

void GtkShell::on_menu_event(std::function<void(App&, const MenuEvent&)> handler) {
  menu_handler_ = std::move(handler);
}

void GtkShell::set_accel(const std::string& detailed_action, const std::string& accel) {
  // GTK takes a null-terminated list of accelerators; this sets exactly one for the action.
  const char* accels[] = {accel.c_str(), nullptr};
  gtk_application_set_accels_for_action(app_.get(), detailed_action.c_str(), accels);
}

WebKitWebView* GtkShell::active_view() {
  // Scans the window records for the one whose window is the application's active window; returns
  // null when there is no active window or it is not among them.
  GtkWindow* active = gtk_application_get_active_window(app_.get());
  for (auto& [label, rec] : windows_) {
    if (GTK_WINDOW(rec.window) == active) return rec.view;
  }
  return nullptr;
}

void GtkShell::install_actions() {
  GActionMap* map = G_ACTION_MAP(app_.get());
  // Items built by build_gmenu target this action with their id as a string parameter, so one
  // action serves every enabled item.
  Ref<GSimpleAction> menu_event(g_simple_action_new("menu-event", G_VARIANT_TYPE_STRING));
  g_signal_connect(menu_event.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     // An activation with no handler installed, or with no parameter, is dropped.
                     if (!shell->menu_handler_ || !param) return;
                     shell->menu_handler_(*shell, MenuEvent{g_variant_get_string(param, nullptr)});
                   }),
                   this);
  g_action_map_add_action(map, G_ACTION(menu_event.get()));
  // Disabled items point here; because the action is never enabled, GTK shows those items greyed
  // out and ignores them.
  Ref<GSimpleAction> disabled(g_simple_action_new("menu-disabled", G_VARIANT_TYPE_STRING));
  g_simple_action_set_enabled(disabled.get(), FALSE);
  g_action_map_add_action(map, G_ACTION(disabled.get()));

  struct Std {
    const char* name;
    void (*run)(GtkShell&);
  };
  // Being static, the table can be reached from the captureless activate callback below without
  // capturing it.
  static constexpr Std standard[] = {
      {"close-window",
       [](GtkShell& s) {
         if (GtkWindow* w = gtk_application_get_active_window(s.app_.get())) gtk_window_close(w);
       }},
      {"quit", [](GtkShell& s) { g_application_quit(G_APPLICATION(s.app_.get())); }},
      {"undo", [](GtkShell& s) { s.edit(WEBKIT_EDITING_COMMAND_UNDO); }},
      {"redo", [](GtkShell& s) { s.edit(WEBKIT_EDITING_COMMAND_REDO); }},
      {"cut", [](GtkShell& s) { s.edit(WEBKIT_EDITING_COMMAND_CUT); }},
      {"copy", [](GtkShell& s) { s.edit(WEBKIT_EDITING_COMMAND_COPY); }},
      {"paste", [](GtkShell& s) { s.edit(WEBKIT_EDITING_COMMAND_PASTE); }},
      {"select-all", [](GtkShell& s) { s.edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
      {"minimize",
       [](GtkShell& s) {
         if (GtkWindow* w = gtk_application_get_active_window(s.app_.get())) gtk_window_iconify(w);
       }},
      {"maximize",
       [](GtkShell& s) {
         if (GtkWindow* w = gtk_application_get_active_window(s.app_.get())) {
           // Toggles the active window: it unmaximizes a maximized window and maximizes any other.
           gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
         }
       }},
      {"fullscreen",
       [](GtkShell& s) {
         GtkWindow* w = gtk_application_get_active_window(s.app_.get());
         // The fullscreen state is read from the GDK window, which exists only once the widget is
         // realized; without one, nothing happens.
         GdkWindow* gw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
         if (!gw) return;
         (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) ? gtk_window_unfullscreen(w)
                                                                  : gtk_window_fullscreen(w);
       }},
  };
  for (const auto& s : standard) {
    Ref<GSimpleAction> action(g_simple_action_new(s.name, nullptr));
    // One callback serves every standard action: it reads the activated action's name back and
    // runs the table entry with that name, since a plain function pointer cannot carry the entry
    // itself.
    g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                       const char* name = g_action_get_name(G_ACTION(a));
                       for (const auto& s : standard) {
                         if (std::string_view(name) == s.name) s.run(*static_cast<GtkShell*>(self));
                       }
                     }),
                     this);
    g_action_map_add_action(map, G_ACTION(action.get()));
  }
}

void GtkShell::edit(const char* command) {
  // The editing command goes to the web view of the active window, acting on whatever has focus in
  // that page; with no such view nothing is done.
  if (WebKitWebView* view = active_view()) webkit_web_view_execute_editing_command(view, command);
}

}  // namespace morvik::shell
