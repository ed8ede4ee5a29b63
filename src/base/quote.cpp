/*
 * Walks the text one UTF-8 sequence at a time, copying printable characters as they are and
 * escaping quotes, backslashes, control characters and bytes outside valid UTF-8.
 */
#include "base/quote.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace morvik {

namespace {

void append_escape(std::string& out, const char* format, unsigned value) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, format, value);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string quote_debug(std::string_view text, QuoteRules rules) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto [len, cp] = decode_utf8(text, i);
    if (len == 0) {
      auto byte = static_cast<unsigned char>(text[i]);
      append_escape(out, rules.invalid_bytes_as_hex ? "\\x%02X" : "\\u{%x}", byte);
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case 0: out.append("\\0"); break;
      case '\'':
        if (rules.escape_single_quote) {
          out.append("\\'");
          break;
        }
        [[fallthrough]];
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          append_escape(out, "\\u{%x}", static_cast<unsigned>(cp));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace morvik
