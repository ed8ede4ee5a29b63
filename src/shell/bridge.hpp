#pragma once
// The bridge between a page's requests and the back end: page commands go to the command
// handler, service commands ("fs:exists", "window:set_title", ...) through the permission table
// and, for files, the path scope. One reply per request, always.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/file_scope.hpp"
#include "shell/invocation.hpp"
#include "shell/permissions.hpp"

namespace morvik::shell {

struct IpcRequest {
  std::string command;  // percent-decoded name after "/__ipc/"
  std::string body;     // the request's JSON text
  std::string window;   // label of the calling window
  Origin origin = Origin::Remote;
};

// The services that need the running shell. Main thread only.
class ServiceHost {
 public:
  using DialogDone = std::move_only_function<void(std::expected<std::optional<std::string>, std::string>)>;
  virtual ~ServiceHost() = default;
  virtual void open_file_dialog(const std::string& window, DialogDone done) = 0;
  virtual std::expected<void, std::string> set_title(const std::string& label, const std::string& title) = 0;
  virtual std::expected<void, std::string> destroy(const std::string& label) = 0;
};

// Where the bridge runs a service call. `work`: reading the call's arguments and the file
// service's disk work, which a big text would otherwise hold the main thread for; the running
// shell gives a lane that takes the calls one at a time, in the order they came, so that a page's
// writes land in the order it sent them. `main`: the services of ServiceHost. Left empty, each
// runs at once where it is posted.
struct BridgeThreads {
  using Post = std::function<void(std::move_only_function<void()>)>;
  Post work;
  Post main;
};

class Bridge {
 public:
  Bridge(const PermissionTable& permissions, Folders folders, ServiceHost& host, CommandHandler commands,
         BridgeThreads threads = {})
      : permissions_(permissions),
        folders_(std::move(folders)),
        host_(host),
        commands_(std::move(commands)),
        threads_(std::move(threads)) {}

  // Main thread. The reply may be sent from another thread, and after dispatch returns.
  void dispatch(IpcRequest request, std::move_only_function<void(Reply)> reply);

 private:
  using ReplyFn = std::move_only_function<void(Reply)>;
  void run_service(IpcRequest request, ReplyFn reply);
  void post(const BridgeThreads::Post& where, std::move_only_function<void()> job);

  const PermissionTable& permissions_;
  Folders folders_;
  ServiceHost& host_;
  CommandHandler commands_;
  BridgeThreads threads_;
};

}  // namespace morvik::shell
