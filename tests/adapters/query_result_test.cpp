/*
 * Checks how QueryResult::make folds RowMaps, one result per statement, into a JSON reply: fields
 * come from the first statement that has rows, rows from every statement are listed in order,
 * repeated column names collapse to one key, and num_rows and elapsed_ms are strings. Rows are
 * built with begin_result and add_row, and values are set either with cell(row, column) or by
 * indexing the row. json_of pins elapsed_ms before to_json_text so the reply can be compared as
 * exact text.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <limits>
#include <thread>

#include "adapters/query_result.hpp"

namespace morvik::adapters {
namespace {

using Clock = std::chrono::steady_clock;

// The reply text with the elapsed time pinned, so a preempted test cannot turn "0" into "1".
std::string json_of(QueryResult r) {
  // r is taken by value, so pinning the time does not touch the caller's result.
  r.elapsed_ms = "0";
  return r.to_json_text();
}

TEST(QueryResult, EmptyResult) {
  // An empty RowMaps and one holding a statement with columns but no rows give the same reply: no
  // fields and no rows.
  EXPECT_EQ(json_of(QueryResult::make(Clock::now(), {})), R"({"elapsed_ms":"0","num_rows":"0","fields":[],"rows":[]})");
  RowMaps only_empty;
  only_empty.begin_result({"a"});  // a statement that returned no rows
  EXPECT_EQ(json_of(QueryResult::make(Clock::now(), std::move(only_empty))),
            R"({"elapsed_ms":"0","num_rows":"0","fields":[],"rows":[]})");
}

TEST(QueryResult, RepeatedNamesKeepFirstPlaceAndLastValue) {
  RowMaps rows;
  // Columns 0 and 2 are both named a: the key keeps the first place in fields and in each object,
  // but takes column 2's value, so rows read 3, 4, 5 rather than 1.
  auto& b = rows.begin_result({"a", "b", "a"});
  for (int i = 0; i < 3; ++i) {
    auto row = b.add_row();
    b.cell(row, 0) = std::int64_t{1};
    b.cell(row, 1) = std::string("x");
    b.cell(row, 2) = std::int64_t{3 + i};
  }
  auto r = QueryResult::make(Clock::now(), std::move(rows));
  EXPECT_EQ(r.num_rows, "3");
  EXPECT_EQ(
      json_of(std::move(r)),
      R"({"elapsed_ms":"0","num_rows":"3","fields":["a","b"],"rows":[{"a":3,"b":"x"},{"a":4,"b":"x"},{"a":5,"b":"x"}]})");
}

TEST(QueryResult, FieldsComeFromTheFirstRowOnly) {
  RowMaps rows;
  rows.begin_result({"none"});  // no rows: does not decide the fields
  rows.begin_result({"a"}).add_row()[0] = std::int64_t{1};
  // This statement's row is still listed, keyed by its own columns; c was never assigned and comes
  // out as null.
  rows.begin_result({"b", "c"}).add_row()[0] = std::int64_t{2};
  auto r = QueryResult::make(Clock::now(), std::move(rows));
  EXPECT_EQ(json_of(std::move(r)),
            R"({"elapsed_ms":"0","num_rows":"2","fields":["a"],"rows":[{"a":1},{"b":2,"c":null}]})");
}

TEST(QueryResult, ValuesRoundTrip) {
  RowMaps rows;
  auto& b = rows.begin_result({"big", "neg", "real", "whole", "tiny", "text", "null", "yes", "name \"q\"\\\n"});
  auto row = b.add_row();
  row[0] = std::int64_t{9007199254740993};  // above 2^53: a double would lose the last digit
  row[1] = std::numeric_limits<std::int64_t>::min();
  row[2] = 0.1;
  row[3] = 2.0;
  // The smallest subnormal double, which must be written so that parsing gives the same value
  // back.
  row[4] = 5e-324;
  row[5] = std::string("é \"quoted\" back\\slash\nline\ttab\x01 \x7f");
  row[6] = std::monostate{};
  row[7] = true;
  row[8] = std::string("v");
  auto text = json_of(QueryResult::make(Clock::now(), std::move(rows)));
  // Numbers are matched as raw text because parsing would hide how they were written: 2.0 keeps
  // its decimal point and the int64 values keep every digit.
  EXPECT_NE(text.find(R"("big":9007199254740993,"neg":-9223372036854775808,"real":0.1,"whole":2.0,"tiny":5e-324,)"),
            std::string::npos)
      << text;
  auto v = boost::json::parse(text);
  const auto& r0 = v.at("rows").at(0).as_object();
  EXPECT_EQ(r0.at("text").as_string(), "é \"quoted\" back\\slash\nline\ttab\x01 \x7f");
  EXPECT_EQ(r0.at("tiny").as_double(), 5e-324);
  EXPECT_TRUE(r0.at("null").is_null());
  EXPECT_TRUE(r0.contains("name \"q\"\\\n"));
}

TEST(QueryResult, ElapsedIsWholeMillisecondsFromTheStart) {
  // whole_milliseconds truncates: 1999900 µs is 1999.9 ms and gives 1999, and 999 µs gives 0.
  EXPECT_EQ(whole_milliseconds(std::chrono::microseconds(1999900)), 1999);
  EXPECT_EQ(whole_milliseconds(std::chrono::microseconds(999)), 0);
  // The start is placed 5 ms in the past, so elapsed_ms must be at least 5 however fast make runs.
  auto later = QueryResult::make(Clock::now() - std::chrono::milliseconds(5), {});
  EXPECT_GE(std::stoi(later.elapsed_ms), 5);
}

}  // namespace
}  // namespace morvik::adapters
