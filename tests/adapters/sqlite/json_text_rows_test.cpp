// Rows kept as JSON text (the SQLite adapter's way of filling a result) must give exactly the
// reply that the same values give as Cells.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "adapters/query_result.hpp"

namespace morvik::adapters {
namespace {

using Clock = std::chrono::steady_clock;

void append(JsonTextRows& b, const Cell& c) {
  switch (c.index()) {
    case 0: return b.append_null();
    case 1: return b.append_bool(std::get<bool>(c));
    case 2: return b.append_int(std::get<std::int64_t>(c));
    case 3: return b.append_double(std::get<double>(c));
    case 4: return b.append_text(std::get<std::string>(c));
    default: FAIL() << "no JSON text form for nested values";
  }
}

struct Statement {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
};

std::string reply_from_cells(const std::vector<Statement>& statements) {
  RowMaps maps;
  for (const auto& st : statements) {
    auto& b = maps.begin_result(st.columns);
    for (const auto& values : st.rows) {
      auto row = b.add_row();
      for (std::size_t c = 0; c < values.size(); ++c) b.cell(row, c) = values[c];
    }
  }
  auto r = QueryResult::make(Clock::now(), std::move(maps));
  r.elapsed_ms = "0";
  return r.to_json_text();
}

std::string reply_from_text(const std::vector<Statement>& statements) {
  RowMaps maps;
  for (const auto& st : statements) {
    auto& b = maps.begin_text_result(st.columns);
    for (const auto& values : st.rows) {
      for (const auto& v : values) append(b, v);
    }
    EXPECT_EQ(b.row_count(), st.rows.size());
  }
  auto r = QueryResult::make(Clock::now(), std::move(maps));
  r.elapsed_ms = "0";
  return r.to_json_text();
}

TEST(JsonTextRows, SameReplyAsCells) {
  const std::string long_text(300, 'z');  // a length that takes two bytes to store
  const std::vector<std::vector<Statement>> cases{
      {},
      {{{"a"}, {}}},
      {{{"n", "t", "r", "b"},
        {{std::int64_t{9007199254740993}, std::string("plain"), 2.0, true},
         {std::numeric_limits<std::int64_t>::min(), std::string("q\"b\\s\nl\tt\x01\x1f\x7f é"), 0.1, false},
         {Cell{}, std::string(""), 5e-324, Cell{}},
         {std::int64_t{0}, long_text, std::numeric_limits<double>::infinity(), Cell{}}}}},
      // A repeated name: first place, last value, null included.
      {{{"x", "y", "x", "y"}, {{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, Cell{}}}}},
      // Several statements, one without rows between them.
      {{{"a"}, {{std::int64_t{1}}, {std::int64_t{2}}}}, {{"none"}, {}}, {{"b", "c"}, {{std::string("k"), -1.5}}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto expected = reply_from_cells(cases[i]);
    EXPECT_EQ(reply_from_text(cases[i]), expected);
    EXPECT_NO_THROW(boost::json::parse(expected));
  }
}

TEST(JsonTextRows, LargeBlockSpansManyChunks) {
  // Enough values to fill several storage chunks, one of them larger than a chunk by itself.
  Statement st{{"id", "text"}, {}};
  for (std::int64_t i = 0; i < 120000; ++i) st.rows.push_back({i, std::string("row \"") + std::to_string(i)});
  st.rows.push_back({std::int64_t{-1}, std::string(5u << 19, 'w')});
  EXPECT_EQ(reply_from_text({st}), reply_from_cells({st}));
}

}  // namespace
}  // namespace morvik::adapters
