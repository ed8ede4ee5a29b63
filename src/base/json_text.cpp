#include "base/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvik {

namespace {

// The letter of a two-character escape, or 0 when the byte needs none or a \u00XX one.
constexpr char short_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\b': return 'b';
    case '\f': return 'f';
    default: return 0;
  }
}

constexpr bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// Whether any of eight bytes is a control character, a quote or a backslash.
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return (((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

}  // namespace

std::size_t json_string_size(std::string_view s) {
  std::size_t n = s.size() + 2;
  for (std::size_t i = 0; i < s.size();) {
    // Most text needs no escape at all: eight bytes a step until one might.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(s[i++]);
    if (!plain(c)) n += short_escape(c) ? 1 : 5;
  }
  return n;
}

char* write_json_string(char* out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  *out++ = '"';
  std::size_t run = 0;  // start of the pending bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (plain(c)) continue;
    std::memcpy(out, s.data() + run, i - run);
    out += i - run;
    run = i + 1;
    *out++ = '\\';
    if (char e = short_escape(c)) {
      *out++ = e;
    } else {
      const char esc[5] = {'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      std::memcpy(out, esc, 5);
      out += 5;
    }
  }
  std::memcpy(out, s.data() + run, s.size() - run);
  out += s.size() - run;
  *out++ = '"';
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  const std::size_t n = json_string_size(s);
  // The size handed to the callback is not the one asked for with GCC 12's library: return the
  // length from what was written.
  out.resize_and_overwrite(
      at + n, [&](char* buf, std::size_t) { return static_cast<std::size_t>(write_json_string(buf + at, s) - buf); });
}

std::size_t format_json_double(char* out, double d) {
  if (!std::isfinite(d)) {
    constexpr std::string_view null_text = "null";
    std::copy(null_text.begin(), null_text.end(), out);
    return null_text.size();
  }
  // Room for the ".0" that a whole number gets.
  auto [end, ec] = std::to_chars(out, out + max_json_double_size - 3, d);
  std::string_view digits(out, static_cast<std::size_t>(end - out));
  if (digits.find_first_of(".e") == std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  return static_cast<std::size_t>(end - out);
}

void append_json_double(std::string& out, double d) {
  char buf[max_json_double_size];
  out.append(buf, format_json_double(buf, d));
}

}  // namespace morvik
