#pragma once
// QueryResult: the reply of adapter_query. Rows are stored column-major-free and flat: each
// statement's rows share one key list, so a million-row result costs one cell per value and no
// per-row map. The JSON writer streams straight from this layout.
//
// A block can instead keep its values as their finished JSON text (the append_* functions):
// a large result then costs about its share of the reply once, rather than a Cell per value,
// and writing the reply is little more than copying.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

namespace morvik::adapters {

// One JSON value of a row. Nested JSON (never produced by the adapters today) is kept generic.
using Cell = std::variant<std::monostate, bool, std::int64_t, double, std::string, boost::json::value>;

// The rows of one result set: the distinct column names in first-occurrence order, and for every
// source column the key slot it writes (a repeated name writes the same slot, so the last wins).
class RowBlock {
 public:
  explicit RowBlock(const std::vector<std::string>& column_names);

  const std::vector<std::string>& keys() const { return keys_; }
  const std::vector<std::size_t>& slot_of_column() const { return slot_of_column_; }
  std::size_t row_count() const {
    return keys_.empty() || !json_.empty() ? rows_ : cells_.size() / keys_.size();
  }

  // Appends a row of nulls and returns its cells, indexed by key slot.
  std::span<Cell> add_row();
  // The cell for source column `column` of the row just added.
  Cell& cell(std::span<Cell> row, std::size_t column) { return row[slot_of_column_[column]]; }

  // A row added by add_row; a block filled by the append_* functions has no Cells to show.
  std::span<const Cell> row(std::size_t i) const {
    if (!json_.empty()) throw std::logic_error("RowBlock::row on rows kept as JSON text");
    return {cells_.data() + i * keys_.size(), keys_.size()};
  }
  void reserve(std::size_t rows) { cells_.reserve(rows * keys_.size()); }

  // The other way to fill a block: one value per source column, in column order, row after row.
  // A block is filled either this way or by add_row, never both.
  void append_null();
  void append_bool(bool b);
  void append_int(std::int64_t v);
  void append_double(double d);           // not finite: null
  void append_text(std::string_view utf8);  // must be valid UTF-8

 private:
  friend struct QueryResult;

  // Values as JSON text, each behind its length (LEB128), in chunks that never move, so growing
  // never copies and never holds two copies at once. A null is an empty value.
  class JsonValues {
   public:
    bool empty() const { return chunks_.empty(); }
    // Writes the length n and gives room for exactly n bytes of text.
    char* append(std::size_t n);
    std::size_t chunk_count() const { return chunks_.size(); }
    std::string_view chunk(std::size_t i) const { return {chunks_[i].get(), used_[i]}; }

   private:
    struct ChunkDelete {
      void operator()(char* p) const noexcept;
    };
    std::vector<std::unique_ptr<char[], ChunkDelete>> chunks_;
    std::vector<std::size_t> used_;
    std::size_t capacity_ = 0;  // of the last chunk
  };

  void appended(std::size_t text_bytes);
  std::size_t json_text_size() const;  // the exact size of this block's rows in the reply
  void write_json_rows(std::string& out, bool& first_row) const;

  std::vector<std::string> keys_;
  std::vector<std::size_t> slot_of_column_;
  std::vector<Cell> cells_;
  std::size_t rows_ = 0;  // only counts rows of a result without columns, or of JSON text rows
  JsonValues json_;
  std::size_t next_column_ = 0;
  std::vector<std::size_t> column_bytes_;  // JSON text bytes per source column, a null as 4
};

// The row maps of a query, in delivery order, grouped by the result set they came from.
struct RowMaps {
  std::vector<RowBlock> blocks;

  RowBlock& begin_result(const std::vector<std::string>& column_names) {
    return blocks.emplace_back(column_names);
  }
  std::size_t size() const;
};

struct QueryResult {
  std::string elapsed_ms;
  std::string num_rows;
  std::vector<std::string> fields;
  RowMaps rows;

  static QueryResult make(std::chrono::steady_clock::time_point start, RowMaps rows);

  // Compact JSON: {"elapsed_ms":"..","num_rows":"..","fields":[..],"rows":[{..},..]}
  void write_json(std::string& out) const;
  std::string to_json_text() const;
};

// JSON string writing shared by the reply writers (RFC 8259 escapes, UTF-8 passed through).
void append_json_string(std::string& out, std::string_view s);
void append_json_double(std::string& out, double d);

}  // namespace morvik::adapters
