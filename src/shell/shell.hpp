#pragma once
// The desktop shell's facade: what start-up assembles (the page-command handler, the setup hook,
// the closed-window hook) and what the menu code may do with the running application. The one
// backend lives in shell/gtk/; nothing outside it sees GTK or WebKit. The shell's own services
// (file system, dialog, window, the operating-system name) are always there.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"
#include "shell/invocation.hpp"
#include "shell/menu_model.hpp"
#include "shell/shell_error.hpp"

namespace morvik::shell {

struct WindowRequest {
  std::string label;
  std::string path;  // page path, e.g. "/"
  double width = 0;
  double height = 0;
};

// The running application, as the setup hook and the menu-event handler see it. Main thread only.
class App {
 public:
  virtual ~App() = default;
  virtual std::expected<Menu, ShellError> menu() = 0;
  virtual std::expected<void, ShellError> set_menu(Menu menu) = 0;
  virtual void on_menu_event(std::function<void(App&, const MenuEvent&)> handler) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual std::expected<bool, ShellError> is_focused(std::string_view label) = 0;
  virtual void request_close(std::string_view label) = 0;
  virtual std::expected<void, ShellError> create_window(const WindowRequest& request) = 0;
};

using SetupHook = std::function<std::expected<void, ShellError>(App&)>;
using WindowClosedHook = std::function<void(const std::string& label)>;

class Builder {
 public:
  Builder& invoke_handler(CommandHandler handler) {
    commands_ = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  Builder& on_window_closed(WindowClosedHook hook) {
    window_closed_ = std::move(hook);
    return *this;
  }

  const CommandHandler& commands() const { return commands_; }
  const SetupHook& setup_hook() const { return setup_; }
  const WindowClosedHook& window_closed() const { return window_closed_; }

 private:
  CommandHandler commands_;
  SetupHook setup_;
  WindowClosedHook window_closed_;
};

struct RunOptions {
  bool automation = false;  // let a WebDriver session drive the application
  int argc = 0;
  char** argv = nullptr;
};

// Builds the application and runs its event loop until it quits; the exit status, or the error
// that kept the application from being built.
std::expected<int, ShellError> run(Builder builder, EmbeddedConfig config, RunOptions options);

// Hands a title change for the window `label` to the event loop. Any thread; a label with no
// window, or a shell that is not running, changes nothing.
void post_set_title(std::string label, std::string title);

}  // namespace morvik::shell
