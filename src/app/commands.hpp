#pragma once
// The page command layer: the dispatcher the desktop shell hands every page command to, and the
// bodies of the four adapter_ commands. Nothing here knows about GTK or web views: the shell
// supplies the reply channel, the title requests and the credential-store key.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "adapters/connect.hpp"
#include "app/app_state.hpp"
#include "shell/invocation.hpp"

namespace morvik {

using shell::Invocation;
using shell::Reply;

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

using shell::command_not_found;

}  // namespace morvik
