/*
 * Prints an error's "Error: " line and renders an AppError as quoted debug text or as the JSON
 * object {"error": message}.
 */
#include "base/app_error.hpp"

#include <boost/json/serialize.hpp>

#include "base/output.hpp"
#include "base/quote.hpp"

namespace morvik {

void print_error_line(std::string_view message) {
  std::string line;
  // Seven is the length of "Error: ", so the whole line fits one allocation.
  line.reserve(message.size() + 7);
  line.append("Error: ").append(message);
  print_out(line);
}

std::string AppError::debug() const { return "AppError { error: " + quote_debug(error) + " }"; }

boost::json::value AppError::to_json() const { return boost::json::object{{"error", error}}; }

std::string AppError::to_json_text() const { return boost::json::serialize(to_json()); }

}  // namespace morvik
