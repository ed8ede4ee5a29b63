#pragma once
// AppError: the one error record the back end reports to a page. Making one prints its
// "Error: " line, so every failure is visible on standard output the moment it arises.

#include <concepts>
#include <expected>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

namespace morvik {

// Anything with a display text: a string-like value, a type with display(), or a streamable value.
template <class T>
concept HasDisplay = std::convertible_to<const T&, std::string_view> || requires(const T& v) {
  { v.display() } -> std::convertible_to<std::string>;
} || requires(std::ostream& os, const T& v) { os << v; };

template <class T>
std::string display_text(const T& v) {
  if constexpr (std::convertible_to<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (requires {
                         { v.display() } -> std::convertible_to<std::string>;
                       }) {
    return std::string(v.display());
  } else {
    std::ostringstream os;
    os << v;
    return std::move(os).str();
  }
}

// Writes "Error: <message>\n" to standard output as one write.
void print_error_line(std::string_view message);

struct AppError {
  std::string error;

  // The one constructor: takes the source by value (consuming it), keeps its display text, and
  // prints "Error: " and that text on standard output there and then. Every AppError is made to
  // be reported, so a failure shows in the log where it arose, even if a caller drops it later.
  template <HasDisplay T>
  static AppError from(T source) {
    AppError e{display_text(source)};
    print_error_line(e.error);
    return e;
  }

  const std::string& display() const { return error; }
  // `AppError { error: "..." }` with the message quoted and escaped.
  std::string debug() const;
  boost::json::value to_json() const;
  std::string to_json_text() const;

  bool operator==(const AppError&) const = default;

 private:
  explicit AppError(std::string message) : error(std::move(message)) {}
};

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

}  // namespace morvik
