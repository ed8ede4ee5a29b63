#pragma once
// The diagnostic lines on standard output and standard error. Each call is one write followed by
// a flush, so lines from different threads never interleave and a line is out before a crash.

#include <cstdio>
#include <string_view>

namespace morvik {

// Writes `text`, which holds whole lines with their line ends.
void write_text(std::FILE* stream, std::string_view text);

// Writes `text` and a line end.
void print_line(std::FILE* stream, std::string_view text);

inline void print_out(std::string_view text) { print_line(stdout, text); }
inline void print_err(std::string_view text) { print_line(stderr, text); }

}  // namespace morvik
