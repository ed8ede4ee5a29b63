// The application's life: start-up (the scheme, the icon, the actions and the menu bar), the
// configured windows and the setup hook, the event loop, and a WebDriver session's windows.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/app_info.hpp"
#include "base/folders.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace morvik::shell {

// This is non-null only while g_application_run is executing. Queued jobs and signal handlers
// check it, so work that arrives after the loop has ended is dropped and never reaches a shell
// that is gone.
GtkShell* running_shell = nullptr;

GtkShell::GtkShell(Builder builder, EmbeddedConfig config, bool automation)
    : builder_(std::move(builder)), config_(std::move(config)), automation_(automation) {
  // The bridge gets two ways to run work: a job posted to services_, or run_on_main for work that
  // must run on the GTK thread.
  BridgeThreads threads{[this](std::move_only_function<void()> job) { services_.post(std::move(job)); }, run_on_main};
  bridge_ = std::make_unique<Bridge>(config_.permissions, app_folders(config_.app.identifier), *this,
                                     builder_.commands(), std::move(threads));
  menu_ = default_menu_bar(config_.app.product_name);
}

int GtkShell::run(int argc, char** argv) {
  // NON_UNIQUE makes each launch run its own instance instead of handing off to one already
  // running.
  app_.reset(gtk_application_new(config_.app.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app_.get(), "startup",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_startup(); }), this);
  g_signal_connect(app_.get(), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_activate(); }),
                   this);
  // It is set just before the loop and cleared right after, matching the window in which callbacks
  // can fire.
  running_shell = this;
  int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
  running_shell = nullptr;
  return status;
}

void GtkShell::on_startup() {
  context_ = webkit_web_context_get_default();
  // The scheme is registered at startup, before any web view exists. It is then marked secure and
  // CORS-enabled, so its pages count as a secure origin and can make cross-origin fetches.
  webkit_web_context_register_uri_scheme(
      context_, "morvik",
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->on_request(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "morvik");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "morvik");

  const Icon& icon = config_.app.default_icon;
  if (!icon.rgba.empty()) {
    // The data is 8-bit RGBA with alpha, and each row is width*4 bytes; a 32x32 icon gives rows of
    // 128 bytes. No destroy function is passed, so the pixbuf borrows icon.rgba rather than
    // copying it.
    Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                   static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
  }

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

void GtkShell::on_activate() {
  // Only the first activation opens windows.
  if (activated_) return;
  activated_ = true;
  if (automation_) return;  // the session asks for the first web view
  open_configured_windows();
}

// This returns the first view created, or null if no configured window has create set. Any failure
// ends the process with status 101. The setup hook runs only after every window is open.
WebKitWebView* GtkShell::open_configured_windows() {
  WebKitWebView* first = nullptr;
  for (const auto& cfg : config_.app.windows) {
    if (!cfg.create) continue;
    auto view = open_window(cfg);
    if (!view) {
      std::fprintf(stderr, "error while running the application: %s\n", view.error().message.c_str());
      std::exit(101);
    }
    if (!first) first = *view;
  }
  run_setup_hook();
  return first;
}

void GtkShell::run_setup_hook() {
  // Both activation and the first automation view can reach this point, so the flag keeps the hook
  // to a single run.
  if (setup_done_) return;
  setup_done_ = true;
  if (!builder_.setup_hook()) return;
  if (auto r = builder_.setup_hook()(*this); !r) {
    std::fprintf(stderr, "error while running the setup hook: %s\n", r.error().message.c_str());
    std::exit(101);
  }
}

void GtkShell::on_automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "morvik");
  webkit_application_info_set_version(info, app_version_major, app_version_minor, app_version_patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkShell*>(self)->on_automation_create_view();
                   }),
                   this);
}

WebKitWebView* GtkShell::on_automation_create_view() {
  // The driver's first request opens the configured windows and runs the hook. Each later request
  // gets a new 1280x800 window at "/", labelled with a random UUID. If no configured window is
  // created, the first request gets null.
  if (!setup_done_) return open_configured_windows();
  // The generator is static, so it is seeded once and reused for every later label.
  static boost::uuids::random_generator uuids;
  WindowConfig cfg;
  cfg.label = boost::uuids::to_string(uuids());
  cfg.url = "/";
  cfg.width = 1280;
  cfg.height = 800;
  auto view = open_window(cfg);
  return view ? *view : nullptr;
}

std::expected<int, ShellError> run(Builder builder, EmbeddedConfig config, RunOptions options) {
  // Without a display this returns an error instead of letting GTK abort.
  if (!gtk_init_check(&options.argc, &options.argv)) {
    return std::unexpected(ShellError{"cannot open a display: Morvik needs an X11 or Wayland session"});
  }
  GtkShell shell(std::move(builder), std::move(config), options.automation);
  return shell.run(options.argc, options.argv);
}

void post_set_title(std::string label, std::string title) {
  // This is callable from any thread. The title is applied on the main thread, and it is dropped
  // once the shell has stopped running.
  run_on_main([label = std::move(label), title = std::move(title)] {
    if (running_shell) running_shell->apply_title(label, title);
  });
}

void run_on_main(std::move_only_function<void()> job) {
  // On the thread that owns the main context, the job runs at once, synchronously.
  if (g_main_context_is_owner(nullptr)) return job();
  // Queued, never run here: g_main_context_invoke would run the job on this thread whenever no
  // one holds the main context, as once the event loop has ended and the shell is going away.
  using Job = std::move_only_function<void()>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The Job lives on the heap, and the destroy notify deletes it whether or not it ran.
  // G_SOURCE_REMOVE makes it run at most once.
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
  g_source_attach(source, nullptr);
  // Once attached, the context holds the source, so dropping this reference frees it after
  // dispatch.
  g_source_unref(source);
}

}  // namespace morvik::shell
