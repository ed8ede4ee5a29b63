#pragma once
// JSON text written by hand, for the reply writers that stream large results without building a
// JSON tree. Strings: a quote, a backslash and the control characters are escaped (\n \r \t \b
// \f, the others as \u00XX); every other byte, UTF-8 included, goes out as it is. Numbers with a
// fraction: the shortest form that reads back as the same double.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvik {

// The exact number of bytes the literal of `s` takes, quotes included.
std::size_t json_string_size(std::string_view s);

// Writes the literal of `s` (json_string_size(s) bytes) at `out`; returns the end.
char* write_json_string(char* out, std::string_view s);

void append_json_string(std::string& out, std::string_view s);

// The longest JSON text of a double that format_json_double writes.
inline constexpr std::size_t max_json_double_size = 32;

// Shortest round-trip form, always with a fraction or an exponent (2.0, not 2), so it reads back
// as a floating-point number; null for an infinity or NaN, which JSON cannot spell. Writes at
// most max_json_double_size bytes at `out` and returns how many.
std::size_t format_json_double(char* out, double d);

void append_json_double(std::string& out, double d);

}  // namespace morvik
