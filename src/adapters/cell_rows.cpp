/*
 * Fills and serializes CellRows: add_row grows one flat cell array by a row of key-slot width, and
 * write_json_rows emits each row as a JSON object using ColumnKeys' escaped prefixes.
 */
#include "adapters/cell_rows.hpp"

#include <charconv>

#include <boost/json/serialize.hpp>

#include "base/json_text.hpp"

namespace morvik::adapters {

namespace {

// Switches on the variant index, in Cell's order: null, bool, int64, double, string, nested JSON.
void append_cell(std::string& out, const Cell& cell) {
  switch (cell.index()) {
    case 0: out.append("null"); break;
    case 1: out.append(std::get<bool>(cell) ? "true" : "false"); break;
    case 2: {
      // Any int64 fits in 24 bytes of decimal text.
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(cell));
      out.append(buf, end);
      break;
    }
    case 3: append_json_double(out, std::get<double>(cell)); break;
    case 4: append_json_string(out, std::get<std::string>(cell)); break;
    default: out.append(boost::json::serialize(std::get<boost::json::value>(cell)));
  }
}

}  // namespace

std::span<Cell> CellRows::add_row() {
  const std::size_t width = columns_.keys().size();
  // With no keys nothing is stored and the span is empty; only the row count grows.
  if (width == 0) {
    ++rows_without_keys_;
    return {};
  }
  std::size_t at = cells_.size();
  cells_.resize(at + width);
  return {cells_.data() + at, width};
}

std::size_t CellRows::json_size_hint() const {
  std::size_t per_row = 2;  // braces, and the comma before the next row
  for (const auto& key : columns_.keys()) per_row += json_string_size(key) + 2;
  std::size_t n = per_row * row_count();
  // Each non-string cell is guessed at 24 bytes.
  for (const Cell& cell : cells_) n += cell.index() == 4 ? json_string_size(std::get<std::string>(cell)) : 24;
  return n;
}

void CellRows::write_json_rows(std::string& out, bool& first_row) const {
  const auto prefixes = columns_.json_key_prefixes();
  for (std::size_t r = 0; r < row_count(); ++r) {
    if (!first_row) out.push_back(',');
    first_row = false;
    // A result without columns writes one empty object per counted row.
    if (prefixes.empty()) {
      out.append("{}");
      continue;
    }
    auto cells = row(r);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      out.append(prefixes[k]);
      append_cell(out, cells[k]);
    }
    out.push_back('}');
  }
}

}  // namespace morvik::adapters
