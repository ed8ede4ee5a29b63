#pragma once
// The GTK 3 + WebKitGTK backend's one class, private to shell/gtk/. Its parts live one concept to
// a file: lifecycle.cpp (start-up, the event loop, automation), windows.cpp (windows, web views
// and the services that need a window), scheme.cpp (the morvik:// scheme: page files and the
// command bridge's requests and replies) and actions.cpp (the menu bar and its actions). Main
// thread only, unless a function says otherwise.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/blocking.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/handles.hpp"
#include "shell/page_guard.hpp"
#include "shell/shell.hpp"

namespace morvik::shell {

// Finishes a scheme request with a body, a status and a content type. Main thread only.
void finish_request(WebKitURISchemeRequest* request, int status, std::string body, std::string_view content_type);
// Everything a body stream holds, or why it could not be read. Any thread, one at a time per stream.
std::expected<std::string, std::string> read_stream(GInputStream* stream);
// The request's whole body, read on the calling thread (the main thread, since WebKit hands the
// stream out there). Only for a body the web view hands over as bytes (see PageStamp).
std::string request_body(WebKitURISchemeRequest* request);

// Runs `job` on the main thread: at once when called there, else from the main loop (and never,
// once the loop has ended). Any thread.
void run_on_main(std::move_only_function<void()> job);

struct WindowRecord {
  GtkWidget* window = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;
};

struct ViewRecord {
  std::string label;
  bool settled = false;  // the main frame has shown our page: it stays there
};

class GtkShell final : public App, public ServiceHost {
 public:
  GtkShell(Builder builder, EmbeddedConfig config, bool automation);

  int run(int argc, char** argv);

  // App
  std::expected<Menu, ShellError> menu() override { return menu_; }
  std::expected<void, ShellError> set_menu(Menu menu) override;
  void on_menu_event(std::function<void(App&, const MenuEvent&)> handler) override;
  std::vector<std::string> window_labels() override;
  std::expected<bool, ShellError> is_focused(std::string_view label) override;
  void request_close(std::string_view label) override;
  std::expected<void, ShellError> create_window(const WindowRequest& request) override;

  // ServiceHost
  void open_file_dialog(const std::string& window, DialogDone done) override;
  std::expected<void, std::string> set_title(const std::string& label, const std::string& title) override;
  std::expected<void, std::string> destroy(const std::string& label) override;

  void apply_title(const std::string& label, const std::string& title) { (void)set_title(label, title); }

 private:
  // lifecycle.cpp
  void on_startup();
  void on_activate();
  // Creates the configured windows, then runs the setup hook, once.
  WebKitWebView* open_configured_windows();
  void run_setup_hook();
  void on_automation_started(WebKitAutomationSession* session);
  WebKitWebView* on_automation_create_view();

  // windows.cpp
  std::expected<WebKitWebView*, ShellError> open_window(const WindowConfig& cfg);
  WebKitWebView* new_web_view(const std::string& label);
  // Where the web view's frames may go; true when the decision is taken here.
  bool decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_window_destroyed(const std::string& label);

  // scheme.cpp
  void on_request(WebKitURISchemeRequest* request);
  void on_ipc(WebKitURISchemeRequest* request, std::string_view command);
  // Our origin only when the sending page is one of ours and the request says the same.
  static Origin origin_of(WebKitURISchemeRequest* request, WebKitWebView* view);
  // Reads the request's body off the main thread, then hands the request to the bridge.
  void read_then_dispatch(WebKitURISchemeRequest* request, IpcRequest ipc, std::move_only_function<void(Reply)> reply);

  // actions.cpp
  void set_accel(const std::string& detailed_action, const std::string& accel);
  WebKitWebView* active_view();
  void install_actions();
  void edit(const char* command);

  Builder builder_;
  EmbeddedConfig config_;
  bool automation_ = false;
  bool activated_ = false;
  bool setup_done_ = false;
  Ref<GtkApplication> app_;
  Ref<GMenu> menubar_;
  WebKitWebContext* context_ = nullptr;  // the default context, not ours to release
  PageStamp stamp_ = PageStamp::make();
  std::unique_ptr<Bridge> bridge_;
  // Declared after the bridge, so they are gone, their jobs done, before it is: command bodies
  // read in the order they came (so the bridge sees them in that order), and the bridge's work.
  BlockingLane bodies_;
  BlockingLane services_;
  Menu menu_;
  std::function<void(App&, const MenuEvent&)> menu_handler_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::map<WebKitWebView*, ViewRecord> views_;
};

// The shell whose event loop runs, or null. Main thread only.
extern GtkShell* running_shell;

}  // namespace morvik::shell
