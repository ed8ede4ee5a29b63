#pragma once
// The tunnel's diagnostic lines. Each line goes out as one write, so lines of tunnels running on
// different threads never interleave.

#include <cstdio>
#include <string>
#include <string_view>

namespace morvik::ssh {

inline void print_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

inline void print_out(std::string_view text) { print_line(stdout, text); }
inline void print_err(std::string_view text) { print_line(stderr, text); }

}  // namespace morvik::ssh
