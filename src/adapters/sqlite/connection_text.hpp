#pragma once
// Reading the connection text of an SQLite connection: ":memory:", or a file path with an
// optional "sqlite://" / "sqlite:" prefix, %-escapes and parameters after "?".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::adapters::sqlite {

// What sqlite3_open_v2 is given. `filename` is always a "file:" URI so that every byte of the
// path arrives as written and the parameters cannot be confused with it.
struct OpenTarget {
  std::string filename;
  int flags = 0;
  std::optional<std::string> vfs;
  bool private_memory = false;  // a ":memory:" database of this connect alone

  bool operator==(const OpenTarget&) const = default;
};

// Fails with "error with configuration: <complaint>".
std::expected<OpenTarget, std::string> parse_connection_text(std::string_view text);

}  // namespace morvik::adapters::sqlite
