#pragma once
// The tunnel's error value: a message with an optional cause. Only the outermost message is its
// display text; causes are kept for debugging and never shown to the page.

#include <memory>
#include <string>
#include <utility>

namespace morvik {

struct GeneralError {
  std::string message;
  std::shared_ptr<const GeneralError> cause;

  GeneralError(std::string msg) : message(std::move(msg)) {}  // NOLINT: implicit from text is intended
  GeneralError(std::string msg, GeneralError inner)
      : message(std::move(msg)), cause(std::make_shared<const GeneralError>(std::move(inner))) {}

  const std::string& display() const { return message; }
};

}  // namespace morvik
