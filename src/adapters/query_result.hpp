#pragma once
// QueryResult: the reply of adapter_query. The rows stay in the form the adapter filled them in,
// grouped by the result set they came from, and the JSON writer streams straight from there.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "adapters/cell_rows.hpp"
#include "adapters/json_text_rows.hpp"

namespace morvik::adapters {

// The rows of one result set, as values or as finished JSON text.
using RowBlock = std::variant<CellRows, JsonTextRows>;

// The row maps of a query, in delivery order, grouped by the result set they came from.
struct RowMaps {
  std::vector<RowBlock> blocks;

  // A result set whose rows are added as cells.
  CellRows& begin_result(const std::vector<std::string>& column_names) {
    return std::get<CellRows>(blocks.emplace_back(std::in_place_type<CellRows>, column_names));
  }
  // A result set whose values are appended as JSON text.
  JsonTextRows& begin_text_result(const std::vector<std::string>& column_names) {
    return std::get<JsonTextRows>(blocks.emplace_back(std::in_place_type<JsonTextRows>, column_names));
  }
  // The cells of result set `i`, which must have been added as cells.
  const CellRows& cell_rows(std::size_t i) const { return std::get<CellRows>(blocks.at(i)); }

  std::size_t size() const;
};

// Whole milliseconds, the fraction dropped.
std::int64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);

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

}  // namespace morvik::adapters
