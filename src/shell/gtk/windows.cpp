// Windows and their web views, and the services that need a window: the file dialog, titles and
// destroying a window.

#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/gtk_shell.hpp"

namespace morvik::shell {

std::vector<std::string> GtkShell::window_labels() {
  std::vector<std::string> out;
  out.reserve(windows_.size());
  for (const auto& [label, rec] : windows_) out.push_back(label);
  return out;
}

std::expected<bool, ShellError> GtkShell::is_focused(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(ShellError{"no window with label " + std::string(label)});
  return gtk_window_is_active(GTK_WINDOW(it->second.window)) != FALSE;
}

void GtkShell::request_close(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) gtk_window_close(GTK_WINDOW(it->second.window));
}

std::expected<void, ShellError> GtkShell::create_window(const WindowRequest& request) {
  WindowConfig cfg;
  cfg.label = request.label;
  cfg.url = request.path;
  cfg.width = request.width;
  cfg.height = request.height;
  auto view = open_window(cfg);
  if (!view) return std::unexpected(view.error());
  return {};
}

std::expected<WebKitWebView*, ShellError> GtkShell::open_window(const WindowConfig& cfg) {
  if (windows_.contains(cfg.label)) {
    return std::unexpected(ShellError{"a window with label " + cfg.label + " already exists"});
  }
  GtkWidget* window = gtk_application_window_new(app_.get());
  if (!window) return std::unexpected(ShellError{"the window could not be created"});
  GtkWindow* w = GTK_WINDOW(window);
  if (!cfg.title.empty()) gtk_window_set_title(w, cfg.title.c_str());
  gtk_window_set_resizable(w, cfg.resizable);
  gtk_window_set_decorated(w, cfg.decorations);
  gtk_window_set_deletable(w, cfg.closable);
  gtk_window_set_keep_above(w, cfg.always_on_top);
  gtk_window_set_keep_below(w, cfg.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, cfg.skip_taskbar);
  if (cfg.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (cfg.maximized) gtk_window_maximize(w);
  if (cfg.fullscreen) gtk_window_fullscreen(w);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);

  WebKitWebView* view = new_web_view(cfg.label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The configured size is the page's: the web view asks for it, and the window grows by the
  // menu bar. Once the window is up the request goes, so the user can still make it smaller.
  gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* win, gpointer) {
                     if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(win))) gtk_widget_set_size_request(child, -1, -1);
                   }),
                   nullptr);

  auto* label = new std::string(cfg.label);
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        if (running_shell) running_shell->on_window_destroyed(*static_cast<std::string*>(data));
      }),
      label, [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
  // Page-initiated close (window.close(), a driver ending its session) destroys the window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top)) {
                       gtk_widget_destroy(top);
                     }
                   }),
                   nullptr);
  // The page sees a key before the menu accelerators do, so its own shortcuts (Ctrl+W closes a
  // query tab) win. The web view answers at once and hands back, a second time, what the page
  // left unhandled; that second pass goes to the accelerators and key bindings. GtkWindow's own
  // handler must not run after it: it would give the key to the web view again, endlessly.
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* win, GdkEventKey* event, gpointer) -> gboolean {
                     GtkWindow* w = GTK_WINDOW(win);
                     if (gtk_window_propagate_key_event(w, event)) return TRUE;
                     if (gtk_window_activate_key(w, event)) return TRUE;
                     gtk_bindings_activate_event(G_OBJECT(win), event);
                     return TRUE;
                   }),
                   nullptr);

  windows_[cfg.label] = WindowRecord{window, view};

  std::string path = cfg.url;
  if (path.starts_with('/')) path.erase(0, 1);
  const std::string uri = std::string(scheme_origin) + "/" + path;
  webkit_web_view_load_uri(view, uri.c_str());
  if (cfg.visible) {
    gtk_widget_show_all(window);
    if (cfg.focus) gtk_window_present(w);
  }
  return view;
}

WebKitWebView* GtkShell::new_web_view(const std::string& label) {
  Ref<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The main frame only: a frame inside the page gets neither the window's label nor a stamp.
  WebKitUserScript* user_script =
      webkit_user_script_new(page_script(label, stamp_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content.get(), "is-controlled-by-automation", automation_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     return running_shell && running_shell->decide_policy(v, decision, type);
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED || !running_shell) return;
                     auto& views = running_shell->views_;
                     if (auto it = views.find(v); it != views.end()) it->second.settled = true;
                   }),
                   nullptr);
  views_[view] = ViewRecord{label};
  return view;
}

bool GtkShell::decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  auto refuse = [decision] {
    webkit_policy_decision_ignore(decision);
    return true;
  };
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: return refuse();
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Any frame: our page files only (a URL or a file dropped on the window comes here too).
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      return may_navigate(uri ? uri : "") ? false : refuse();
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The one decision that tells the main frame apart: once it shows our page it stays there,
      // so a reload or another of our files cannot replace the page and every tab's text.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
      auto it = views_.find(view);
      return it != views_.end() && it->second.settled ? refuse() : false;
    }
  }
  return false;
}

void GtkShell::on_window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  views_.erase(it->second.view);
  windows_.erase(it);
  if (builder_.window_closed()) builder_.window_closed()(label);
}

void GtkShell::open_file_dialog(const std::string& window, DialogDone done) {
  GtkWindow* parent = nullptr;
  if (auto it = windows_.find(window); it != windows_.end()) parent = GTK_WINDOW(it->second.window);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Open File", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new DialogDone(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<DialogDone> done(static_cast<DialogDone*>(data));
                     std::optional<std::string> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         chosen = name;
                         g_free(name);
                       }
                     }
                     (*done)(std::move(chosen));
                     g_object_unref(d);  // the reference gtk_file_chooser_native_new gave us
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::expected<void, std::string> GtkShell::set_title(const std::string& label, const std::string& title) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window not found: " + label);
  gtk_window_set_title(GTK_WINDOW(it->second.window), title.c_str());
  return {};
}

std::expected<void, std::string> GtkShell::destroy(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window not found: " + label);
  // Not inside the web view's own request handler: once the reply has gone out.
  GtkWidget* window = GTK_WIDGET(g_object_ref(it->second.window));
  g_idle_add(
      [](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));
        g_object_unref(w);
        return G_SOURCE_REMOVE;
      },
      window);
  return {};
}

}  // namespace morvik::shell
