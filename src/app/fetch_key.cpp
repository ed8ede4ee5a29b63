#include "app/fetch_key.hpp"

#include <array>
#include <cstdio>
#include <variant>

namespace morvik {

namespace {

constexpr std::string_view service_name = "morvik";
constexpr char hex_lower[] = "0123456789abcdef";
constexpr char hex_upper[] = "0123456789ABCDEF";

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when the byte starts none.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    lo = b == 0xE0 ? 0xA0 : 0x80;
    hi = b == 0xED ? 0x9F : 0xBF;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    lo = b == 0xF0 ? 0x90 : 0x80;
    hi = b == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}

}  // namespace

std::string quoted_account(std::string_view login) {
  std::string out = "\"";
  for (std::size_t i = 0; i < login.size();) {
    std::size_t len = utf8_sequence(login, i);
    if (len == 0) {
      auto b = static_cast<unsigned char>(login[i]);
      out += "\\x";
      out += hex_upper[b >> 4];
      out += hex_upper[b & 0xF];
      ++i;
      continue;
    }
    if (len == 1) {
      char c = login[i];
      switch (c) {
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buf;
          } else {
            out += c;
          }
      }
    } else if (len == 2 && static_cast<unsigned char>(login[i]) == 0xC2 &&
               static_cast<unsigned char>(login[i + 1]) < 0xA0) {
      // C1 control characters (U+0080 to U+009F).
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(login[i + 1])));
      out += buf;
    } else {
      out.append(login.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::expected<std::string, std::string> fetch_key(KeySources& sources) {
  const std::string account = sources.login ? quoted_account(*sources.login) : std::string("morvik-default");
  auto found = sources.store.lookup(service_name, account);
  if (auto* f = std::get_if<platform::Found>(&found)) return std::move(f->value);
  if (auto* e = std::get_if<platform::StoreFailure>(&found)) return std::unexpected(std::move(e->message));

  std::array<unsigned char, 32> bytes{};
  if (auto r = sources.random(bytes); !r) return std::unexpected(r.error());
  std::string key;
  key.reserve(64);
  for (unsigned char b : bytes) {
    key += hex_lower[b >> 4];
    key += hex_lower[b & 0xF];
  }
  bytes.fill(0);
  if (auto stored = sources.store.store(service_name, account, key); !stored) return std::unexpected(stored.error());
  return key;
}

}  // namespace morvik
