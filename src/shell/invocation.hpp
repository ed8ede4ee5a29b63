#pragma once
// A page command as the shell hands it to the command handler, and the one reply it must get.

#include <functional>
#include <string>
#include <string_view>

namespace morvik::shell {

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

// Takes the invocation and returns true when it is one of the handler's commands; false,
// without replying, for any other name.
using CommandHandler = std::function<bool(Invocation)>;

// The shell's refusal of a name that no handler took.
inline std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace morvik::shell
