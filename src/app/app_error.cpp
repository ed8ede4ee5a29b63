/*
 * Turns an AppError into a debug string, a JSON object {"error": message} and that object's text,
 * and prints a message as one flushed "Error: " line on stdout.
 */
#include "app/app_error.hpp"

#include <cstdio>

#include <boost/json/serialize.hpp>

#include "json/describe.hpp"

namespace morvik {

void print_error_line(std::string_view message) {
  std::string line;
  // The seven bytes of "Error: " plus the newline.
  line.reserve(message.size() + 8);
  line.append("Error: ").append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string AppError::debug() const {
  return "AppError { error: " + json::quote_debug(error) + " }";
}

boost::json::value AppError::to_json() const {
  return boost::json::object{{"error", error}};
}

std::string AppError::to_json_text() const { return boost::json::serialize(to_json()); }

}  // namespace morvik
