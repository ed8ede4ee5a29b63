#include "json/describe.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace morvik::json {

namespace {

void append_hex_escape(std::string& out, unsigned cp) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  out.append(buf, static_cast<std::size_t>(n));
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid.
std::size_t utf8_len(std::string_view s, std::size_t i, unsigned& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { cp = b; return 1; }
  std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

}  // namespace

std::string quote_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    unsigned cp = 0;
    std::size_t len = utf8_len(text, i, cp);
    if (len == 0) {  // texts reaching here are UTF-8; keep a stray byte visible anyway
      append_hex_escape(out, static_cast<unsigned char>(text[i]));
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
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) append_hex_escape(out, cp);
        else out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case boost::json::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case boost::json::kind::double_: {
      char buf[64];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_double());
      std::string digits(buf, end);
      if (digits.find_first_of(".eEn") == std::string::npos) digits += ".0";
      return "floating point `" + digits + "`";
    }
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      return "string " + quote_debug(std::string_view(s.data(), s.size()));
    }
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return "map";
}

std::string invalid_type(const boost::json::value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const boost::json::value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

}  // namespace morvik::json
