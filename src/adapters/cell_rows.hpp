#pragma once
// Rows of one result set kept as values (the MySQL adapter's form): one Cell per key and row in
// one flat array, so a million-row result costs one cell per value and no per-row map.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "adapters/column_keys.hpp"

namespace morvik::adapters {

// One JSON value of a row. Nested JSON (never produced by the adapters today) is kept generic.
using Cell = std::variant<std::monostate, bool, std::int64_t, double, std::string, boost::json::value>;

class CellRows {
 public:
  explicit CellRows(const std::vector<std::string>& column_names) : columns_(column_names) {}

  const std::vector<std::string>& keys() const { return columns_.keys(); }
  std::size_t row_count() const {
    return columns_.keys().empty() ? rows_without_keys_ : cells_.size() / columns_.keys().size();
  }

  // Appends a row of nulls and returns its cells, indexed by key slot.
  std::span<Cell> add_row();
  // The cell for source column `column` of a row added by add_row.
  Cell& cell(std::span<Cell> row, std::size_t column) { return row[columns_.slot_of(column)]; }
  std::span<const Cell> row(std::size_t i) const {
    return {cells_.data() + i * columns_.keys().size(), columns_.keys().size()};
  }
  void reserve(std::size_t rows) { cells_.reserve(rows * columns_.keys().size()); }

  // About the bytes write_json_rows adds, so a large reply is written into one buffer instead
  // of being copied through every doubling.
  std::size_t json_size_hint() const;
  // Each row as a JSON object, "," between rows (and before the first unless `first_row`).
  void write_json_rows(std::string& out, bool& first_row) const;

 private:
  ColumnKeys columns_;
  std::vector<Cell> cells_;
  std::size_t rows_without_keys_ = 0;  // a result without columns still counts its rows
};

}  // namespace morvik::adapters
