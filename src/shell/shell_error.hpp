#pragma once
// The shell's general error value: a message, with a debug form for log lines.

#include <string>

namespace morvik::shell {

struct ShellError {
  std::string message;
  const std::string& display() const { return message; }
  std::string debug() const;  // ShellError("...")
};

}  // namespace morvik::shell
