/*
 * Turns a connection text into an OpenTarget for sqlite3_open_v2. A plain or "sqlite:"-prefixed
 * path with optional query parameters becomes a "file:" URI whose path bytes are percent-escaped,
 * plus open flags and an optional VFS name. ":memory:" in any spelling goes to a uniquely named
 * shared-cache database, so every connection opened from that one target sees the same data. Every
 * refusal is text beginning "error with configuration: ".
 */
#include "adapters/sqlite/connection_text.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>

#include <sqlite3.h>

#include "base/percent.hpp"
#include "base/utf8.hpp"

namespace morvik::adapters::sqlite {

namespace {

constexpr std::string_view config_prefix = "error with configuration: ";

// Returns the unexpected itself, so each check can hand it straight back from
// parse_connection_text.
std::unexpected<std::string> refuse(std::string_view complaint) {
  std::string text(config_prefix);
  text += complaint;
  return std::unexpected(std::move(text));
}

// Escapes every byte of a path that a URI could read as something other than itself.
std::string uri_path(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + 8);
  for (unsigned char c : path) {
    // Unreserved URI characters and '/' pass through. Every other byte, '%', '?' and '#' included,
    // becomes %XX in upper-case hex: a space becomes "%20" and '?' becomes "%3F", so SQLite reads
    // them as path and not as parameters.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

// Each ":memory:" connect gets a database of its own name, shared by its pool's connections.
OpenTarget private_memory_target() {
  static std::atomic<std::uint64_t> counter{0};
  // Relaxed order is enough because only the uniqueness of n matters. The first call gives
  // "file:morvik-memory-0?mode=memory&cache=shared".
  auto n = counter.fetch_add(1, std::memory_order_relaxed);
  OpenTarget t;
  t.filename = "file:morvik-memory-" + std::to_string(n) + "?mode=memory&cache=shared";
  t.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
  t.private_memory = true;
  return t;
}

}  // namespace

std::expected<OpenTarget, std::string> parse_connection_text(std::string_view text) {
  if (text == ":memory:") return private_memory_target();

  if (text.starts_with("sqlite://")) {
    text.remove_prefix(9);
  } else if (text.starts_with("sqlite:")) {
    text.remove_prefix(7);
  }
  std::string_view raw_path = text;
  std::string_view params;
  // Only the first '?' splits the text; any later one stays inside the parameters. The path is
  // percent-decoded before its UTF-8 check.
  if (auto q = text.find('?'); q != std::string_view::npos) {
    raw_path = text.substr(0, q);
    params = text.substr(q + 1);
  }
  std::string path = percent_decode_bytes(raw_path);
  if (!is_valid_utf8(path)) return refuse("the database path is not valid UTF-8 after decoding");

  int mode = SQLITE_OPEN_READWRITE;
  int cache = 0;
  bool memory_mode = false;
  bool immutable = false;
  std::optional<std::string> vfs;
  // Pairs split on '&' and empty ones ("a=1&&b=2") are skipped. A key without '=' gets an empty
  // value, so a bare "immutable" is refused as an unknown value. A repeated key takes its last
  // value.
  while (!params.empty()) {
    auto amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view{} : params.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = percent_decode_bytes(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : percent_decode_bytes(pair.substr(eq + 1));
    auto unknown_value = [&] {
      std::string complaint = "unknown value \"";
      complaint.append(value).append("\" for `").append(key).append("`");
      return refuse(complaint);
    };
    if (key == "mode") {
      // Each mode clears memory_mode, so the last mode wins: "mode=memory&mode=ro" opens read-only
      // and not in memory.
      memory_mode = false;
      if (value == "ro") {
        mode = SQLITE_OPEN_READONLY;
      } else if (value == "rw") {
        mode = SQLITE_OPEN_READWRITE;
      } else if (value == "rwc") {
        mode = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      } else if (value == "memory") {
        mode = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        memory_mode = true;
      } else {
        return unknown_value();
      }
    } else if (key == "cache") {
      if (value == "shared") {
        cache = SQLITE_OPEN_SHAREDCACHE;
      } else if (value == "private") {
        cache = SQLITE_OPEN_PRIVATECACHE;
      } else {
        return unknown_value();
      }
    } else if (key == "immutable") {
      if (value == "true" || value == "1") {
        immutable = true;
      } else if (value == "false" || value == "0") {
        immutable = false;
      } else {
        return unknown_value();
      }
    } else if (key == "vfs") {
      if (value.empty() || !is_valid_utf8(value)) return unknown_value();
      vfs = std::move(value);
    } else {
      return refuse("unknown query parameter `" + key + "` while parsing connection URL");
    }
  }

  // ":memory:" written as a path, with a prefix or parameters, is still this connect's own
  // database: a plain ":memory:" file name would give every pooled connection a different one.
  if (path == ":memory:") return private_memory_target();

  OpenTarget t;
  // "file:///abs" keeps a path that starts with "//" from being read as a host name.
  t.filename = (path.starts_with('/') ? "file://" : "file:") + uri_path(path);
  std::string uri_params;
  if (memory_mode) uri_params += "mode=memory";
  if (immutable) uri_params += std::string(uri_params.empty() ? "" : "&") + "immutable=1";
  if (!uri_params.empty()) t.filename += "?" + uri_params;
  t.flags = mode | cache | SQLITE_OPEN_URI;
  t.vfs = std::move(vfs);
  return t;
}

}  // namespace morvik::adapters::sqlite
