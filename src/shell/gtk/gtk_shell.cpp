// The GTK 3 + WebKitGTK backend of the shell: the application, its windows and web views, the
// morvik:// scheme (page files and the command bridge), the menu bar and the services that need
// a window.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/app_info.hpp"
#include "base/folders.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/gmenu_model.hpp"
#include "shell/gtk/handles.hpp"
#include "shell/shell.hpp"

namespace morvik::shell {

namespace {

constexpr std::string_view scheme_origin = "morvik://localhost";
constexpr std::string_view ipc_prefix = "/__ipc/";

bool is_our_page(std::string_view uri) {
  return uri == scheme_origin || (uri.starts_with(scheme_origin) && uri.size() > scheme_origin.size() &&
                                  (uri[scheme_origin.size()] == '/' || uri[scheme_origin.size()] == '?'));
}

// Finishes a scheme request with a body, a status and a content type. Main thread only.
void finish(WebKitURISchemeRequest* request, int status, std::string body, std::string_view content_type) {
  // The body moves to the heap so GBytes can point at it without copying; the free function
  // deletes the string when the last GBytes reference goes, which can be after this function
  // returns.
  auto* owned = new std::string(std::move(body));
  Ref<GBytes> bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  // The response is given the exact byte count, so the content length matches the body.
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The local Refs drop only our references to the bytes, stream and response; WebKit holds its
  // own for as long as it needs them.
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Owns a pending scheme request until its reply is finished on the main thread, from whichever
// thread the reply comes. A request dropped without a reply still gets one, so no fetch hangs.
class PendingRequest {
 public:
  // Takes its own reference, so the request outlives WebKit's handler call while the bridge works
  // on it.
  explicit PendingRequest(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    // request_ is still set only when send was never called, so a dropped request gets exactly
    // this one fallback: a 400 whose body is the JSON string of the message.
    if (request_) send({false, boost::json::serialize(boost::json::string("The command ended without a reply"))});
  }

  // May be called from any thread; the WebKit calls themselves always run on the main thread.
  void send(Reply reply) {
    struct Job {
      WebKitURISchemeRequest* request;
      Reply reply;
    };
    // Clearing request_ here is what tells the destructor a reply has already gone out; the Job
    // carries the reference across threads.
    auto* job = new Job{std::exchange(request_, nullptr), std::move(reply)};
    // With the default context, the callback runs at once when the calling thread owns that
    // context (the main thread), and otherwise is queued on the main loop.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          // The unique_ptr frees the Job on every path out of the callback.
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          // A successful reply becomes 200 and a failed one 400; both carry the body as JSON.
          finish(job->request, job->reply.ok ? 200 : 400, std::move(job->reply.body), "application/json");
          // Releases the reference taken in the constructor, once WebKit has the response.
          g_object_unref(job->request);
          return G_SOURCE_REMOVE;
        },
        job);
  }

 private:
  WebKitURISchemeRequest* request_;
};

// Reads the whole request body synchronously on the calling thread; with no body stream it returns
// an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  Ref<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buf[65536];
  for (;;) {
    // Reads 64 KiB at a time. A return of 0 means end of stream and -1 an error; both end the
    // loop, and after an error the body holds what was read up to then.
    gssize n = g_input_stream_read(stream.get(), buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  return body;
}

// Turns text into a JSON string literal, so `unknown window` becomes `"unknown window"` with the
// quotes, a valid JSON body.
std::string ipc_reply_text(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

struct WindowRecord {
  GtkWidget* window = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;
};

class GtkShell;
// Set only while the event loop runs. Captureless callbacks (window destruction, post_set_title)
// reach the shell through it, and after the loop it is null, so late callbacks do nothing.
GtkShell* running_shell = nullptr;  // main thread only

class GtkShell final : public App, public ServiceHost {
 public:
  GtkShell(Builder builder, EmbeddedConfig config, bool automation)
      : builder_(std::move(builder)), config_(std::move(config)), automation_(automation) {
    // The bridge gets this shell as its ServiceHost, so commands that need a window (dialogs,
    // titles, destroying windows) come back here.
    bridge_ = std::make_unique<Bridge>(config_.permissions, app_folders(config_.app.identifier), *this,
                                       builder_.commands());
    // The default menu is only stored here; it is applied in on_startup, once the application
    // exists.
    menu_ = default_menu_bar(config_.app.product_name);
  }

  int run(int argc, char** argv) {
    // NON_UNIQUE makes each launch its own instance instead of handing off to an already running
    // one.
    app_.reset(gtk_application_new(config_.app.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    // The unary + turns each captureless lambda into a plain function pointer, which G_CALLBACK
    // needs; `this` arrives as the user data.
    g_signal_connect(app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->on_startup();
                     }),
                     this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->on_activate();
                     }),
                     this);
    // Set before the loop starts, because the startup and window callbacks run inside
    // g_application_run.
    running_shell = this;
    int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
    running_shell = nullptr;
    return status;
  }

  // --- App ---------------------------------------------------------------------------------

  std::expected<Menu, ShellError> menu() override { return menu_; }

  std::expected<void, ShellError> set_menu(Menu menu) override {
    // The GMenu is built before any state changes, so menubar_ and menu_ are updated together
    // further down.
    GMenuBar built = build_gmenu(menu);
    // The windows' menu bars follow changes to the model they were given, not a new model set
    // later: keep one menu bar model and replace its contents.
    if (!menubar_) {
      menubar_.reset(g_menu_new());
      gtk_application_set_menubar(app_.get(), G_MENU_MODEL(menubar_.get()));
    }
    g_menu_remove_all(menubar_.get());
    GMenuModel* fresh = G_MENU_MODEL(built.bar.get());
    // Copies each top-level item from the fresh model into the persistent one; a copied item keeps
    // its attributes and its links to submenus, so the nested menus come along.
    for (int i = 0; i < g_menu_model_get_n_items(fresh); ++i) {
      Ref<GMenuItem> item(g_menu_item_new_from_model(fresh, i));
      g_menu_append_item(menubar_.get(), item.get());
    }
    // Registers each item's accelerator on its detailed action name; a later call for the same
    // action replaces the earlier list.
    for (const auto& [action, accel] : built.accels) set_accel(action, accel);
    // Stored only after the GTK model is updated, so menu() returns what the windows show.
    menu_ = std::move(menu);
    return {};
  }

  void on_menu_event(std::function<void(App&, const MenuEvent&)> handler) override {
    menu_handler_ = std::move(handler);
  }

  // windows_ is a std::map, so the labels come out in sorted order, not in the order the windows
  // were opened.
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    out.reserve(windows_.size());
    for (const auto& [label, rec] : windows_) out.push_back(label);
    return out;
  }

  std::expected<bool, ShellError> is_focused(std::string_view label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(ShellError{"no window with label " + std::string(label)});
    // Active means the window has the toplevel focus right now.
    return gtk_window_is_active(GTK_WINDOW(it->second.window)) != FALSE;
  }

  // An unknown label does nothing. gtk_window_close acts like the close button, so the window is
  // destroyed and its record removed through the destroy handler.
  void request_close(std::string_view label) override {
    auto it = windows_.find(label);
    if (it != windows_.end()) gtk_window_close(GTK_WINDOW(it->second.window));
  }

  std::expected<void, ShellError> create_window(const WindowRequest& request) override {
    // Only the label, path and size come from the request; every other WindowConfig field keeps
    // its default, and the new view is not used here.
    WindowConfig cfg;
    cfg.label = request.label;
    cfg.url = request.path;
    cfg.width = request.width;
    cfg.height = request.height;
    auto view = open_window(cfg);
    if (!view) return std::unexpected(view.error());
    return {};
  }

  // --- ServiceHost ---------------------------------------------------------------------------

  void open_file_dialog(const std::string& window, DialogDone done) override {
    GtkWindow* parent = nullptr;
    // With an unknown label the dialog opens without a parent window.
    if (auto it = windows_.find(window); it != windows_.end()) parent = GTK_WINDOW(it->second.window);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Open File", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The callback moves to the heap because a C signal can carry only a pointer; the response
    // handler takes it back and frees it.
    auto* pending = new DialogDone(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<DialogDone> done(static_cast<DialogDone*>(data));
                       // Stays empty on cancel, or when no local filename is available, so `done`
                       // is always called exactly once per response.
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

  std::expected<void, std::string> set_title(const std::string& label, const std::string& title) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("window not found: " + label);
    gtk_window_set_title(GTK_WINDOW(it->second.window), title.c_str());
    return {};
  }

  // The window is looked up now, so an unknown label fails at once, while the destruction itself
  // is deferred.
  std::expected<void, std::string> destroy(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("window not found: " + label);
    // Not inside the web view's own request handler: once the reply has gone out.
    GtkWidget* window = GTK_WIDGET(g_object_ref(it->second.window));
    // The idle callback runs only after the current handler has returned to the main loop, so the
    // command's reply goes out before its own web view is torn down.
    g_idle_add(
        [](gpointer w) -> gboolean {
          // Destroying the window emits "destroy", which removes its records through
          // on_window_destroyed.
          gtk_widget_destroy(GTK_WIDGET(w));
          g_object_unref(w);
          return G_SOURCE_REMOVE;
        },
        window);
    return {};
  }

  // The error is dropped: by the time a posted title arrives, its window may already be gone.
  void apply_title(const std::string& label, const std::string& title) { (void)set_title(label, title); }

 private:
  // --- start-up ------------------------------------------------------------------------------

  void on_startup() {
    // Every web view shares this context, so the scheme handler and security settings registered
    // here apply to all of them.
    context_ = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        context_, "morvik",
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->on_request(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure: pages on the scheme count as a secure context. CORS-enabled: the pages can fetch the
    // scheme's own URLs, including the command path.
    webkit_security_manager_register_uri_scheme_as_secure(security, "morvik");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "morvik");

    const Icon& icon = config_.app.default_icon;
    if (!icon.rgba.empty()) {
      // Expects width × height × 4 bytes of RGBA with a row stride of width × 4.
      // gdk_pixbuf_new_from_data does not copy, so the pixbuf reads straight from config_'s
      // buffer, which lives as long as the shell.
      Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                     static_cast<int>(icon.width * 4), nullptr, nullptr));
      gtk_window_set_default_icon(pixbuf.get());
    }

    // The actions are installed before the menu is set, so the menu items and accelerators have
    // actions to point at from the start.
    install_actions();
    (void)set_menu(menu_);

    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         static_cast<GtkShell*>(self)->on_automation_started(session);
                       }),
                       this);
      // Windows come from the driver's session; keep running until it ends.
      g_application_hold(G_APPLICATION(app_.get()));
    }
  }

  void on_activate() {
    // Guards against "activate" being emitted again, which would otherwise try to reopen the
    // configured windows and fail on their duplicate labels.
    if (activated_) return;
    activated_ = true;
    if (automation_) return;  // the session asks for the first web view
    open_configured_windows();
  }

  // Creates the configured windows, then runs the setup hook, once.
  WebKitWebView* open_configured_windows() {
    WebKitWebView* first = nullptr;
    for (const auto& cfg : config_.app.windows) {
      // Windows configured with create off are skipped.
      if (!cfg.create) continue;
      auto view = open_window(cfg);
      if (!view) {
        // Failing to open any configured window ends the process with status 101.
        std::fprintf(stderr, "error while running the application: %s\n", view.error().message.c_str());
        std::exit(101);
      }
      // The first view created is what the automation driver receives as its first web view.
      if (!first) first = *view;
    }
    // Runs after every configured window exists, so the hook can find them by label.
    run_setup_hook();
    return first;
  }

  void run_setup_hook() {
    if (setup_done_) return;
    // Set before the hook runs, and even when there is no hook, because on_automation_create_view
    // uses this flag to tell the driver's first view request from later ones.
    setup_done_ = true;
    if (!builder_.setup_hook()) return;
    if (auto r = builder_.setup_hook()(*this); !r) {
      std::fprintf(stderr, "error while running the setup hook: %s\n", r.error().message.c_str());
      std::exit(101);
    }
  }

  void on_automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "morvik");
    webkit_application_info_set_version(info, app_version_major, app_version_minor, app_version_patch);
    webkit_automation_session_set_application_info(session, info);
    // Drops our reference once the info has been handed to the session.
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       return static_cast<GtkShell*>(self)->on_automation_create_view();
                     }),
                     this);
  }

  WebKitWebView* on_automation_create_view() {
    // The driver's first request opens the configured windows, runs the setup hook, and returns
    // the first view, or null if no window was created.
    if (!setup_done_) return open_configured_windows();
    // Later requests each get a new window with a random UUID label at the root page, 1280 × 800;
    // the generator is created once and reused.
    static boost::uuids::random_generator uuids;
    WindowConfig cfg;
    cfg.label = boost::uuids::to_string(uuids());
    cfg.url = "/";
    cfg.width = 1280;
    cfg.height = 800;
    auto view = open_window(cfg);
    return view ? *view : nullptr;
  }

  // --- windows -------------------------------------------------------------------------------

  std::expected<WebKitWebView*, ShellError> open_window(const WindowConfig& cfg) {
    // Labels are the keys of windows_, so a duplicate is refused before any widget is made.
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
    // The menu bar shows the application's shared menu model set in set_menu.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);

    WebKitWebView* view = new_web_view(cfg.label);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The configured size is the page's: the web view asks for it, and the window grows by the
    // menu bar. Once the window is up the request goes, so the user can still make it smaller.
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* win, gpointer) {
                       // Clearing the request to -1 × -1 on map keeps the configured size as the
                       // opening size but no longer as a minimum.
                       if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(win))) gtk_widget_set_size_request(child, -1, -1);
                     }),
                     nullptr);

    // Each handler needs its own copy of the label; the destroy notify frees it when the handler
    // is disconnected, along with the window.
    auto* label = new std::string(cfg.label);
    g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                            // Goes through running_shell because a window can be destroyed after
                            // the loop has ended, when the shell may no longer exist.
                            if (running_shell) running_shell->on_window_destroyed(*static_cast<std::string*>(data));
                          }),
                          label, [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                          GConnectFlags(0));
    // Page-initiated close (window.close(), a driver ending its session) destroys the window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                       if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top)) {
                         // Only a real toplevel window is destroyed; a view that is not inside a
                         // window is left alone.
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
                       // Sends the key to the focused widget (the web view) first; the page's
                       // unhandled keys come back here.
                       if (gtk_window_propagate_key_event(w, event)) return TRUE;
                       // Then the menu accelerators and mnemonics get the key.
                       if (gtk_window_activate_key(w, event)) return TRUE;
                       gtk_bindings_activate_event(G_OBJECT(win), event);
                       // TRUE on every path, so GtkWindow's default handler never runs.
                       return TRUE;
                     }),
                     nullptr);

    // The window is recorded before the page starts loading, so the page's first commands find it
    // in windows_.
    windows_[cfg.label] = WindowRecord{window, view};

    std::string path = cfg.url;
    if (path.starts_with('/')) path.erase(0, 1);
    const std::string uri = std::string(scheme_origin) + "/" + path;
    webkit_web_view_load_uri(view, uri.c_str());
    // A window that is not visible is still created, recorded and loading its page.
    if (cfg.visible) {
      gtk_widget_show_all(window);
      if (cfg.focus) gtk_window_present(w);
    }
    return view;
  }

  WebKitWebView* new_web_view(const std::string& label) {
    Ref<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The label is serialized as JSON, so quotes or backslashes in it cannot break out of the
    // script's string literal.
    const std::string script =
        "Object.defineProperty(window, '__MORVIK__', {value: Object.freeze({platform: 'linux', label: " +
        boost::json::serialize(boost::json::string(label)) +
        "}), writable: false, configurable: false, enumerable: false});";
    // Injected at document start and into the top frame only, so the frozen, non-writable
    // __MORVIK__ is in place before any page script runs.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(user_script);

    // The view is created with the shared context and this content manager.
    // is-controlled-by-automation must match the automation mode for the driver to accept the
    // view.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content.get(), "is-controlled-by-automation", automation_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Scripts cannot open windows on their own, and the NEW_WINDOW_ACTION branch below ignores the
    // rest.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                       if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                       // Any other decision type, such as responses, is left to WebKit's default
                       // by returning FALSE.
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                       auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       std::string_view u = uri ? uri : "";
                       // Navigation is allowed only to our own pages and about:blank; any other
                       // URI, including a missing one (treated as ""), is ignored and the view
                       // stays where it is.
                       if (is_our_page(u) || u == "about:blank") return FALSE;
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }),
                     nullptr);
    // views_ lets a scheme request find its window's label from the web view that sent it.
    views_[view] = label;
    return view;
  }

  void on_window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    // A label that is already gone is ignored, so the records are removed only once.
    if (it == windows_.end()) return;
    views_.erase(it->second.view);
    windows_.erase(it);
    // The builder's hook runs after both records are gone, so window_labels() no longer lists the
    // closed window.
    if (builder_.window_closed()) builder_.window_closed()(label);
  }

  // --- the scheme ----------------------------------------------------------------------------

  void on_request(WebKitURISchemeRequest* request) {
    const char* uri_c = webkit_uri_scheme_request_get_uri(request);
    std::string_view uri = uri_c ? uri_c : "";
    // URIs outside our origin get an empty 404.
    if (!is_our_page(uri)) return finish(request, 404, {}, "text/plain");
    std::string_view path = uri.substr(scheme_origin.size());
    path = path.substr(0, path.find_first_of("?#"));

    // From the example above, the command "get%20x" is percent-decoded in on_ipc to "get x".
    if (path.starts_with(ipc_prefix)) return on_ipc(request, path.substr(ipc_prefix.size()));

    auto page = resolve_page(config_.pages, path);
    if (!page) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
      // A missing page finishes as a GIO not-found error, not as an HTTP status.
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    finish(request, 200, std::move(page->bytes), page->content_type);
  }

  void on_ipc(WebKitURISchemeRequest* request, std::string_view command) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // Only POST reaches the bridge; any other method, or none, gets a 405 with a JSON string body.
    if (!method || std::string_view(method) != "POST") {
      return finish(request, 405, ipc_reply_text("commands are sent with POST"), "application/json");
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto it = views_.find(view);
    // A request from a web view not in views_ is refused with a 403, since it has no window label
    // for the bridge.
    if (it == views_.end()) return finish(request, 403, ipc_reply_text("unknown window"), "application/json");

    IpcRequest ipc;
    ipc.command = percent_decode(command);
    ipc.window = it->second;
    ipc.origin = origin_of(request, view);
    // The body is read here, on the main thread, before dispatch.
    ipc.body = read_body(request);
    // Shared so that copies of the reply callback all point at one owner; if the bridge drops them
    // all without replying, the last copy's destructor sends the fallback 400.
    auto pending = std::make_shared<PendingRequest>(request);
    bridge_->dispatch(std::move(ipc), [pending](Reply reply) { pending->send(std::move(reply)); });
  }

  // Our origin only when the sending page is one of ours and the request says the same.
  static Origin origin_of(WebKitURISchemeRequest* request, WebKitWebView* view) {
    const char* page = webkit_web_view_get_uri(view);
    // The view's current page must be one of ours; a missing URI also counts as remote.
    if (!page || !is_our_page(page)) return Origin::Remote;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      const char* origin = soup_message_headers_get_one(headers, "Origin");
      if (origin && std::string_view(origin) != scheme_origin) return Origin::Remote;
    }
    return Origin::Local;
  }

  // --- menu ----------------------------------------------------------------------------------

  void set_accel(const std::string& detailed_action, const std::string& accel) {
    // A one-accelerator, null-terminated list; it replaces whatever was set for the action before.
    const char* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(app_.get(), detailed_action.c_str(), accels);
  }

  WebKitWebView* active_view() {
    // Only one of our own windows counts. With no active window, or one not in windows_, this
    // returns null.
    GtkWindow* active = gtk_application_get_active_window(app_.get());
    for (auto& [label, rec] : windows_) {
      if (GTK_WINDOW(rec.window) == active) return rec.view;
    }
    return nullptr;
  }

  void install_actions() {
    GActionMap* map = G_ACTION_MAP(app_.get());
    // Custom items activate this action with their id as a string parameter, which is passed on to
    // the menu handler.
    Ref<GSimpleAction> menu_event(g_simple_action_new("menu-event", G_VARIANT_TYPE_STRING));
    g_signal_connect(menu_event.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       // Does nothing when no handler is set or the parameter is missing.
                       if (!shell->menu_handler_ || !param) return;
                       shell->menu_handler_(*shell, MenuEvent{g_variant_get_string(param, nullptr)});
                     }),
                     this);
    g_action_map_add_action(map, G_ACTION(menu_event.get()));
    // A disabled action; items pointed at it show greyed out.
    Ref<GSimpleAction> disabled(g_simple_action_new("menu-disabled", G_VARIANT_TYPE_STRING));
    g_simple_action_set_enabled(disabled.get(), FALSE);
    g_action_map_add_action(map, G_ACTION(disabled.get()));

    struct Std {
      const char* name;
      void (*run)(GtkShell&);
    };
    // Static so the captureless activate callback below can look actions up in it by name.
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
             // Toggles between maximized and normal.
             gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
           }
         }},
        {"fullscreen",
         [](GtkShell& s) {
           GtkWindow* w = gtk_application_get_active_window(s.app_.get());
           GdkWindow* gw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
           // Only a realized window has a GdkWindow whose state can be read; before that the
           // action does nothing.
           if (!gw) return;
           (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) ? gtk_window_unfullscreen(w)
                                                                    : gtk_window_fullscreen(w);
         }},
    };
    for (const auto& s : standard) {
      Ref<GSimpleAction> action(g_simple_action_new(s.name, nullptr));
      // One shared callback for every standard action; it runs the table entry whose name matches
      // the action that fired.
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

  void edit(const char* command) {
    // The command goes to the active window's web view only; when the focus is elsewhere, nothing
    // happens.
    if (WebKitWebView* view = active_view()) webkit_web_view_execute_editing_command(view, command);
  }

  Builder builder_;
  EmbeddedConfig config_;
  bool automation_ = false;
  bool activated_ = false;
  bool setup_done_ = false;
  Ref<GtkApplication> app_;
  Ref<GMenu> menubar_;
  WebKitWebContext* context_ = nullptr;  // the default context, not ours to release
  std::unique_ptr<Bridge> bridge_;
  Menu menu_;
  std::function<void(App&, const MenuEvent&)> menu_handler_;
  // std::less<> lets find and contains take a string_view without building a std::string.
  std::map<std::string, WindowRecord, std::less<>> windows_;
  // Keyed by the view pointer, which WebKit hands back with each scheme request.
  std::map<WebKitWebView*, std::string> views_;
};

}  // namespace

std::expected<int, ShellError> run(Builder builder, EmbeddedConfig config, RunOptions options) {
  // GTK may remove its own options from argc and argv here, so the application sees only what is
  // left.
  if (!gtk_init_check(&options.argc, &options.argv)) {
    return std::unexpected(ShellError{"cannot open a display: Morvik needs an X11 or Wayland session"});
  }
  // The shell lives on this stack frame until the event loop ends.
  GtkShell shell(std::move(builder), std::move(config), options.automation);
  return shell.run(options.argc, options.argv);
}

// Any thread: the label and title are copied to the heap and applied on the main thread.
void post_set_title(std::string label, std::string title) {
  auto* job = new std::pair<std::string, std::string>(std::move(label), std::move(title));
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::pair<std::string, std::string>> job(static_cast<std::pair<std::string, std::string>*>(data));
        // If the shell is no longer running, the title is dropped.
        if (running_shell) running_shell->apply_title(job->first, job->second);
        return G_SOURCE_REMOVE;
      },
      job);
}

}  // namespace morvik::shell
