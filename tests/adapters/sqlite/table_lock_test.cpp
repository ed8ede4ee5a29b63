// Pooled connections of one ":memory:" database share SQLite's cache, whose table locks a
// statement has to wait out instead of failing at once.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "adapters/sqlite/connection.hpp"
#include "adapters/sqlite/connection_text.hpp"

namespace morvik::adapters::sqlite {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string ok = R"({"elapsed_ms":"0","num_rows":"0","fields":[],"rows":[]})";

// The batch's reply with the elapsed time fixed, or its error.
std::string outcome(Connection& c, std::string_view sql) {
  auto rows = c.run_batch(sql);
  if (!rows) return rows.error();
  auto r = QueryResult::make(Clock::now(), std::move(*rows));
  r.elapsed_ms = "0";
  return r.to_json_text();
}

class TableLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto target = parse_connection_text(":memory:");
    ASSERT_TRUE(target);
    target_ = *target;
    holder_.emplace(open());
    ASSERT_EQ(outcome(*holder_, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2); CREATE TABLE u(y)"), ok);
  }

  Connection open() {
    auto c = Connection::open(target_);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }

  // A read left stepping on the holder: it keeps its table locks until it is finished.
  Stmt start_read(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(holder_->get(), sql, -1, &raw, nullptr), SQLITE_OK);
    Stmt stmt(raw);
    EXPECT_EQ(sqlite3_step(stmt.get()), SQLITE_ROW);
    return stmt;
  }

  OpenTarget target_;
  std::optional<Connection> holder_;
};

TEST_F(TableLocks, StatementsBlockedByAnotherConnectionRunOnceItsLockGoes) {
  struct Case {
    const char* holding;  // left stepping when `ending` is null, else run and left open
    const char* ending;
    const char* blocked;  // runs meanwhile on a second connection
    const char* check;
    std::string seen;
  };
  const std::vector<Case> cases{
      {"SELECT x FROM t", nullptr, "INSERT INTO t VALUES (3)", "SELECT count(*) AS n FROM t",
       R"({"elapsed_ms":"0","num_rows":"1","fields":["n"],"rows":[{"n":3}]})"},
      {"SELECT x FROM t", nullptr, "CREATE TABLE v(z)", "SELECT name FROM sqlite_master WHERE name = 'v'",
       R"({"elapsed_ms":"0","num_rows":"1","fields":["name"],"rows":[{"name":"v"}]})"},
      // The open schema change locks the schema, which fails the prepare rather than the step.
      {"BEGIN; CREATE TABLE s(a)", "COMMIT", "INSERT INTO s VALUES (1)", "SELECT count(*) AS n FROM s",
       R"({"elapsed_ms":"0","num_rows":"1","fields":["n"],"rows":[{"n":1}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    auto other = open();
    Stmt read;
    if (c.ending) {
      ASSERT_EQ(outcome(*holder_, c.holding), ok);
    } else {
      read = start_read(c.holding);
    }
    auto blocked = std::async(std::launch::async, [&] { return outcome(other, c.blocked); });
    EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
    if (c.ending) {
      ASSERT_EQ(outcome(*holder_, c.ending), ok);
    } else {
      read.reset();
    }
    EXPECT_EQ(blocked.get(), ok);
    EXPECT_EQ(outcome(other, c.check), c.seen);
  }
}

// A new connection's own set-up and the pool's test of an idle one read the schema as well.
TEST_F(TableLocks, SetUpAndThePoolsTestWaitForAnOpenSchemaChange) {
  auto idle = open();
  ASSERT_EQ(outcome(*holder_, "BEGIN; CREATE TABLE s(a)"), ok);
  auto opened = std::async(std::launch::async, [&] { return Connection::open(target_); });
  auto tested = std::async(std::launch::async, [&] { return idle.ping(); });
  EXPECT_EQ(opened.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(tested.wait_for(0ms), std::future_status::timeout);
  ASSERT_EQ(outcome(*holder_, "COMMIT"), ok);
  auto fresh = opened.get();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(tested.get());
  EXPECT_EQ(outcome(*fresh, "INSERT INTO c VALUES (1)"), "error returned from database: (code: 1) no such table: c");
  EXPECT_EQ(outcome(*fresh,
                    "CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(r REFERENCES p(id));"
                    "INSERT INTO c VALUES (1)"),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

TEST_F(TableLocks, ALockHeldPastTheBusyWaitFailsWithTheLocksError) {
  auto read = start_read("SELECT x FROM t");
  auto other = open();
  auto started = Clock::now();
  EXPECT_EQ(outcome(other, "INSERT INTO t VALUES (3)"),
            "error returned from database: (code: 262) database table is locked: t");
  EXPECT_GE(Clock::now() - started, 4900ms);
}

TEST_F(TableLocks, ADeadlockFailsAtOnce) {
  // `other` reads t in a transaction; the holder reads u in one, then waits to write t.
  auto other = open();
  ASSERT_EQ(outcome(other, "BEGIN; SELECT x FROM t"),
            R"({"elapsed_ms":"0","num_rows":"2","fields":["x"],"rows":[{"x":1},{"x":2}]})");
  ASSERT_EQ(outcome(*holder_, "BEGIN; SELECT y FROM u"), ok);
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(holder_->get(), "INSERT INTO t VALUES (3)", -1, &raw, nullptr), SQLITE_OK);
  Stmt write(raw);
  ASSERT_EQ(sqlite3_step(write.get()), SQLITE_LOCKED_SHAREDCACHE);
  bool unlocked = false;
  auto on_unlock = [](void** args, int n) {
    for (int i = 0; i < n; ++i) *static_cast<bool*>(args[i]) = true;
  };
  ASSERT_EQ(sqlite3_unlock_notify(holder_->get(), on_unlock, &unlocked), SQLITE_OK);

  // Writing u now would wait for the holder, which waits for `other`.
  auto started = Clock::now();
  EXPECT_EQ(outcome(other, "INSERT INTO u VALUES (1)"),
            "error returned from database: (code: 262) database table is locked");
  EXPECT_LT(Clock::now() - started, 4s);  // not the 5 seconds of waiting it out

  ASSERT_EQ(outcome(other, "ROLLBACK"), ok);
  EXPECT_TRUE(unlocked);
  write.reset();
  ASSERT_EQ(outcome(*holder_, "ROLLBACK"), ok);
}

}  // namespace
}  // namespace morvik::adapters::sqlite
