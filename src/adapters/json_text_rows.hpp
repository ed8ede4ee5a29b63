#pragma once
// Rows of one result set kept as their finished JSON text (the SQLite adapter's form): a large
// result then costs about its share of the reply once, rather than a Cell per value, and writing
// the reply is little more than copying.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/column_keys.hpp"
#include "base/arena.hpp"

namespace morvik::adapters {

class JsonTextRows {
 public:
  explicit JsonTextRows(const std::vector<std::string>& column_names);

  const std::vector<std::string>& keys() const { return columns_.keys(); }
  std::size_t row_count() const { return rows_; }

  // One value per source column, in column order, row after row.
  void append_null();
  void append_bool(bool b);
  void append_int(std::int64_t v);
  void append_double(double d);             // not finite: null
  void append_text(std::string_view utf8);  // must be valid UTF-8

  // The exact bytes write_json_rows adds (a hint that is never wrong).
  std::size_t json_size_hint() const;
  // Each row as a JSON object, "," between rows (and before the first unless `first_row`).
  void write_json_rows(std::string& out, bool& first_row) const;

 private:
  // Writes the length n of the next value (LEB128) and gives room for exactly n bytes of text.
  char* append_value(std::size_t n);
  void appended(std::size_t text_bytes);

  ColumnKeys columns_;
  // The values' JSON text, each behind its length; a null is an empty value.
  ChunkArena values_;
  std::size_t rows_ = 0;
  std::size_t next_column_ = 0;
  std::vector<std::size_t> column_bytes_;  // JSON text bytes per source column, a null as 4
};

}  // namespace morvik::adapters
