#pragma once
// The page command layer: the dispatcher the desktop shell hands every page command to, and the
// bodies of the four adapter_ commands. Nothing here knows about GTK or web views: the shell
// supplies the reply channel, the title requests and the credential-store key.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "adapters/connect.hpp"
#include "app/app_state.hpp"

namespace morvik {

// One reply, sent once: `ok` with the success value, or not with the failure value; `body` is
// the JSON text of that value.
struct Reply {
  bool ok = false;
  std::string body;
};

struct Invocation {
  std::string command;
  std::string args_json;     // the page's JSON object of arguments ("" counts as {})
  std::string window_label;  // the calling window
  std::move_only_function<void(Reply)> reply;
};

// What the command layer needs from the desktop shell.
class ShellHooks {
 public:
  virtual ~ShellHooks() = default;
  // Hands a title change for `window` to the event loop; may be called from any thread and
  // neither waits for nor reports the outcome.
  virtual void request_set_title(const std::string& window, std::string title) = 0;
  // The body of fetch_key: runs on the calling (event-loop) thread.
  virtual std::expected<std::string, std::string> fetch_key() = 0;
};

class CommandLayer {
 public:
  CommandLayer(AppState& state, ShellHooks& shell, boost::asio::any_io_executor tasks,
               const adapters::Drivers& drivers = adapters::Drivers::real())
      : state_(state), shell_(shell), tasks_(std::move(tasks)), drivers_(drivers) {}

  // Consumes the invocation. Returns false, without replying, for a name that is not one of the
  // five commands: the shell then answers "Command <name> not found".
  bool invoke_handler(Invocation inv);

 private:
  boost::asio::awaitable<void> run_task(Invocation inv);
  boost::asio::awaitable<Reply> run_body(const Invocation& inv);

  AppState& state_;
  ShellHooks& shell_;
  boost::asio::any_io_executor tasks_;
  const adapters::Drivers& drivers_;
};

// The shell's refusal of a name the dispatcher did not handle.
std::string command_not_found(std::string_view name);

}  // namespace morvik
