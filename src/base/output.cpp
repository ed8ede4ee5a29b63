/*
 * Writes text with one fwrite and a flush; print_line first joins the text and its line end in one
 * buffer.
 */
#include "base/output.hpp"

#include <string>

namespace morvik {

void write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void print_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  write_text(stream, line);
}

}  // namespace morvik
