// The SQLite adapter against real database files made in a temporary folder.

#include "adapters/sqlite/sqlite.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "adapters/sqlite/connection.hpp"
#include "adapters/sqlite/connection_text.hpp"
#include "app/commands.hpp"
#include "support/temp_dir.hpp"

namespace morvik::adapters::sqlite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests the SQLite adapter against database files in a temporary folder and against in-memory
// databases, covering its connection text, how it decodes cells, how it runs statements and
// transactions, its pool, and the page commands built on it. The fixture runs each adapter
// coroutine on a two-thread pool and blocks the test thread on a future for its result. Helpers
// turn a result into its JSON text with the elapsed time fixed at "0", or into the error text, so
// whole replies compare as strings. A derived fixture holds an exclusive lock from a second
// connection to fill the pool, and another drives the same adapter through the command layer.
AdapterOpts sqlite_opts(std::string filepath) {
  AdapterOpts o;
  o.driver = DriverType::SQLite;
  o.filepath = std::move(filepath);
  return o;
}

// The reply's JSON text with the elapsed time fixed, so whole replies can be compared.
std::string reply_json(QueryResult r) {
  r.elapsed_ms = "0";
  return r.to_json_text();
}

class SqliteAdapterTest : public ::testing::Test {
 protected:
  // Joining waits for every spawned coroutine to finish before any member, and with it the
  // temporary folder, is destroyed.
  void TearDown() override { tasks_.join(); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Makes a database file with the given SQL, outside the adapter.
  void make_db(const std::string& name, const char* sql) {
    // An ASSERT failing here returns only from this helper, not from the test that called it.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path(name).c_str(), &raw), SQLITE_OK);
    Db db(raw);
    // sqlite3_exec runs every statement of the text in turn, so a schema and its rows can be made
    // in one call.
    ASSERT_EQ(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
  }

  template <class T>
  std::future<T> spawn(awaitable<T> aw) {
    // The promise is shared so it stays alive inside the coroutine after spawn returns, until the
    // coroutine sets it.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(
        tasks_,
        [](awaitable<T> a, std::shared_ptr<std::promise<T>> p) -> awaitable<void> {
          try {
            p->set_value(co_await std::move(a));
          } catch (...) {
            // An exception from the awaited work is stored in the promise, so get() rethrows it on
            // the test thread instead of losing it on a pool thread.
            p->set_exception(std::current_exception());
          }
        }(std::move(aw), promise),
        boost::asio::detached);
    return future;
  }
  template <class T>
  T run(awaitable<T> aw) {
    // Blocks the calling test thread until the coroutine ends; the work itself runs on tasks_.
    return spawn(std::move(aw)).get();
  }

  Result<AdapterEnum> connect_to(std::string filepath, PoolSettings o = {}) {
    return run(connect_with(sqlite_opts(std::move(filepath)), o));
  }
  AdapterEnum connected(std::string filepath, PoolSettings o = {}) {
    auto a = connect_to(std::move(filepath), o);
    // A failed connect is reported as a non-fatal failure carrying the adapter's error text.
    EXPECT_TRUE(a) << a.error().error;
    return std::move(*a);
  }
  Result<QueryResult> query(const AdapterEnum& a, std::string sql, std::optional<std::string> db = {}) {
    return run(a.query(std::move(sql), std::move(db)));
  }
  // The reply of a query that must succeed.
  std::string reply(const AdapterEnum& a, std::string sql) {
    auto r = query(a, std::move(sql));
    // Gives "failed: " plus the error instead of touching a missing value, so a failure shows its
    // text in the mismatch.
    if (!r) return "failed: " + r.error().error;
    return reply_json(std::move(*r));
  }
  std::string error_of(const AdapterEnum& a, std::string sql) {
    auto r = query(a, std::move(sql));
    // Gives "succeeded" on success, so one string comparison checks either outcome.
    return r ? std::string("succeeded") : r.error().error;
  }

  morvik::support::TempDir tmp_{"morvik-sqlite"};
  // Members initialize in declaration order, so tmp_ must stay above dir_, which reads its path.
  fs::path dir_ = tmp_.path();
  // Two worker threads run every coroutine that spawn starts.
  boost::asio::thread_pool tasks_{2};
};

TEST_F(SqliteAdapterTest, MemoryDatabasesBelongToOneConnect) {
  // Two connects to ":memory:" get separate databases: the table made through first is unknown to
  // second.
  auto first = connected(":memory:");
  auto second = connected(":memory:");
  // A result without rows has an empty field list.
  EXPECT_EQ(reply(first, "SELECT name FROM sqlite_master"),
            R"({"elapsed_ms":"0","num_rows":"0","fields":[],"rows":[]})");
  EXPECT_EQ(reply(first, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (7)"),
            R"({"elapsed_ms":"0","num_rows":"0","fields":[],"rows":[]})");
  EXPECT_EQ(reply(first, "SELECT x FROM t"), R"({"elapsed_ms":"0","num_rows":"1","fields":["x"],"rows":[{"x":7}]})");
  EXPECT_EQ(error_of(second, "SELECT x FROM t"), "error returned from database: (code: 1) no such table: t");
}

TEST_F(SqliteAdapterTest, MemoryDatabaseOutlivesItsIdleConnections) {
  PoolSettings o;
  o.idle_timeout = 20ms;
  // Pooled connections close after 20 ms idle; the table must still be there 150 ms later.
  auto a = connected(":memory:", o);
  ASSERT_EQ(error_of(a, "CREATE TABLE kept(x); INSERT INTO kept VALUES (1)"), "succeeded");
  std::this_thread::sleep_for(150ms);  // every pooled connection has been closed by now
  EXPECT_EQ(reply(a, "SELECT x FROM kept"), R"({"elapsed_ms":"0","num_rows":"1","fields":["x"],"rows":[{"x":1}]})");
}

TEST_F(SqliteAdapterTest, FilesThatConnectAndFilesThatDoNot) {
  { std::ofstream(path("empty.db")); }
  { std::ofstream(path("plain.txt")) << "This is a note, not a database. It has a few lines of text.\n"; }
  // The braced blocks above close each stream before any connect; a zero-length file opens as an
  // empty database.
  EXPECT_TRUE(connect_to(path("empty.db")));

  // Each failed connect also prints "Error: " and its message to standard output, captured here.
  testing::internal::CaptureStdout();
  auto missing = connect_to(path("missing.db"));
  auto plain = connect_to(path("plain.txt"));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error, "error returned from database: (code: 14) unable to open database file");
  // The default open never creates a missing file; the "?mode=rwc" parameter is needed for that.
  EXPECT_FALSE(fs::exists(path("missing.db")));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().error, "error returned from database: (code: 26) file is not a database");
  EXPECT_EQ(out,
            "Error: error returned from database: (code: 14) unable to open database file\n"
            "Error: error returned from database: (code: 26) file is not a database\n");
}

TEST_F(SqliteAdapterTest, ConnectionTextPrefixesEscapesAndParameters) {
  make_db("xA.db", "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('here')");
  const std::string expected = R"({"elapsed_ms":"0","num_rows":"1","fields":["v"],"rows":[{"v":"here"}]})";
  for (const auto& text : {path("x%41.db"), "sqlite://" + path("xA.db"), "sqlite:" + path("x%41.db")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(reply(connected(text), "SELECT v FROM t"), expected);
  }

  // "?" ends the path: the rest are parameters, here opening the file read-only.
  auto ro = connected(path("xA.db") + "?mode=ro");
  EXPECT_EQ(reply(ro, "SELECT v FROM t"), expected);
  // Reads work under "mode=ro", writes fail with the read-only error.
  EXPECT_EQ(error_of(ro, "INSERT INTO t VALUES ('no')"),
            "error returned from database: (code: 8) attempt to write a readonly database");

  // A file named with "%3F" holds a literal question mark.
  make_db("what?.db", "CREATE TABLE q(v); INSERT INTO q VALUES (1)");
  EXPECT_EQ(reply(connected(path("what%3F.db")), "SELECT v FROM q"),
            R"({"elapsed_ms":"0","num_rows":"1","fields":["v"],"rows":[{"v":1}]})");
}

TEST_F(SqliteAdapterTest, RefusedConnectionTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Unknown parameter names, unknown values for mode, cache or immutable, and a path that is not
  // UTF-8 once "%FF" is decoded are configuration errors, not database errors.
  const std::vector<Case> cases{
      {"/tmp/a.db?colour=blue",
       "error with configuration: unknown query parameter `colour` while parsing connection URL"},
      {"/tmp/a.db?mode=fast", "error with configuration: unknown value \"fast\" for `mode`"},
      {"/tmp/a.db?cache=big", "error with configuration: unknown value \"big\" for `cache`"},
      {"/tmp/a.db?immutable=maybe", "error with configuration: unknown value \"maybe\" for `immutable`"},
      {"/tmp/%FF.db", "error with configuration: the database path is not valid UTF-8 after decoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = connect_to(c.text);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().error, c.error);
  }
}

TEST_F(SqliteAdapterTest, ImmutableAndSharedCacheParametersOpen) {
  make_db("p.db", "CREATE TABLE t(v); INSERT INTO t VALUES (1)");
  // These parameters are accepted and the file opens with each of them alone or combined.
  for (const auto* params : {"?immutable=true", "?cache=shared", "?cache=private&mode=rw", "?vfs=unix"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(reply(connected(path("p.db") + params), "SELECT v FROM t"),
              R"({"elapsed_ms":"0","num_rows":"1","fields":["v"],"rows":[{"v":1}]})");
  }
  // The vfs name passes the parser and is checked by SQLite itself, so an unknown one is a
  // database error with code 1.
  EXPECT_EQ(connect_to(path("p.db") + "?vfs=nosuchvfs").error().error,
            "error returned from database: (code: 1) no such vfs: nosuchvfs");
  // mode=rwc creates the file, which the default never does.
  EXPECT_TRUE(connect_to(path("made.db") + "?mode=rwc"));
  EXPECT_TRUE(fs::exists(path("made.db")));
}

TEST_F(SqliteAdapterTest, ExpressionsAndPragmaRows) {
  auto a = connected(":memory:");
  testing::internal::CaptureStdout();
  // Each expression's SQL text is its field name; NULL becomes JSON null, and nothing is printed
  // for these values.
  EXPECT_EQ(reply(a, "SELECT 1+1, 'a' || 'b', 2.5, NULL"),
            R"({"elapsed_ms":"0","num_rows":"1","fields":["1+1","'a' || 'b'","2.5","NULL"],)"
            R"("rows":[{"1+1":2,"'a' || 'b'":"ab","2.5":2.5,"NULL":null}]})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  auto list = reply(a, "PRAGMA database_list");
  // Only the beginning is compared, since the file column's value is not fixed here.
  EXPECT_TRUE(list.starts_with(R"({"elapsed_ms":"0","num_rows":"1","fields":["seq","name","file"],)"
                               R"("rows":[{"seq":0,"name":"main","file":")"))
      << list;
}

TEST_F(SqliteAdapterTest, CellsDecodeByTypeNameAndStorageClass) {
  // Each row tests one mix of declared type and stored value.
  make_db("typed.db",
          "CREATE TABLE t(i INTEGER, r REAL, s TEXT, d DATETIME, b BOOLEAN, bl BLOB, n NUMERIC);"
          "INSERT INTO t VALUES (5000000000, 1.5, 'x\"y', '2024-01-02 03:04:05', 1, x'00ff', 12);"
          "INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
          "INSERT INTO t VALUES ('abc', 9e999, 3, 20240102, 0, 'text', 'word');");
  auto a = connected(path("typed.db"));
  testing::internal::CaptureStdout();
  auto r = reply(a, "SELECT * FROM t");
  std::string out = testing::internal::GetCapturedStdout();
  // 5000000000 stays an integer; 'abc' in the INTEGER column comes back as the string "abc"; the
  // stored 3 in TEXT comes back as "3"; 20240102 in DATETIME is a number; 9e999 in REAL gives
  // null; BOOLEAN and BLOB columns are always null.
  EXPECT_EQ(r, R"({"elapsed_ms":"0","num_rows":"3","fields":["i","r","s","d","b","bl","n"],"rows":[)"
               R"({"i":5000000000,"r":1.5,"s":"x\"y","d":"2024-01-02 03:04:05","b":null,"bl":null,"n":12},)"
               R"({"i":null,"r":null,"s":null,"d":null,"b":null,"bl":null,"n":null},)"
               R"({"i":"abc","r":null,"s":"3","d":20240102,"b":null,"bl":null,"n":"word"}]})");
  std::string two_lines = "Unable to decode 'BOOLEAN'\nUnable to decode 'BLOB'\n";
  // Each of the three rows, the all-NULL row included, prints one line for the BOOLEAN column and
  // one for the BLOB column.
  EXPECT_EQ(out, two_lines + two_lines + two_lines);

  // A BLOB value in a column that has a JSON form is decoded as a BLOB column would be.
  testing::internal::CaptureStdout();
  // x'01' is null with one printed line; the text made from x'61ff62' keeps "a" and "b" with the
  // replacement character for the bad byte, and prints nothing.
  EXPECT_EQ(reply(a, "SELECT x'01' AS v, CAST(x'61ff62' AS TEXT) AS bad"),
            "{\"elapsed_ms\":\"0\",\"num_rows\":\"1\",\"fields\":[\"v\",\"bad\"],"
            "\"rows\":[{\"v\":null,\"bad\":\"a\xEF\xBF\xBD"
            "b\"}]}");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to decode 'BLOB'\n");
}

TEST_F(SqliteAdapterTest, DeclaredTypeNames) {
  struct Case {
    const char* declared;
    const char* name;
  };
  // Matching ignores case ("int8", "Bool", "time"); "POINT" gives INTEGER, as SQLite gives integer
  // affinity to any declared type containing "INT", while "DATETIME2" and "NUMERIC" give NULL.
  const std::vector<Case> cases{
      {"INT4", "INTEGER"},
      {"int8", "INTEGER"},
      {"BIGINT", "INTEGER"},
      {"Bool", "BOOLEAN"},
      {"BOOLEAN", "BOOLEAN"},
      {"DATE", "DATE"},
      {"time", "TIME"},
      {"DATETIME", "DATETIME"},
      {"TIMESTAMP", "DATETIME"},
      {"VARCHAR(20)", "TEXT"},
      {"CLOB", "TEXT"},
      {"BLOB", "BLOB"},
      {"DOUBLE PRECISION", "REAL"},
      {"FLOAT", "REAL"},
      {"NUMERIC", "NULL"},
      {"DATETIME2", "NULL"},
      {"POINT", "INTEGER"},
      {"", "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(type_name(classify_declared_type(c.declared)), c.name) << c.declared;
  // A column with no declared type gives a null pointer, which is classified like the empty name.
  EXPECT_EQ(type_name(classify_declared_type(nullptr)), "NULL");
}

TEST_F(SqliteAdapterTest, InvalidUtf8IsReplaced) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // One replacement per invalid piece: the cut-short "\xE2\x82" is one, each byte of the overlong
  // pair is one, each of the surrogate's three bytes is one, and the stray continuation after the
  // complete four-byte character is one.
  const std::vector<Case> cases{
      {"plain é €", "plain é €"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // cut short: one replacement for the whole piece
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xC0\xAF", r + r},          // overlong
      {"\xED\xA0\x80", r + r + r},  // a surrogate
      {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST_F(SqliteAdapterTest, RepeatedColumnNameHoldsTheLastValue) {
  auto a = connected(":memory:");
  // The field list names x and y once each, in order of first appearance; each key holds its last
  // column's value, so x is 2 and y is null.
  EXPECT_EQ(reply(a, "SELECT 1 AS x, 2 AS x, 3 AS y, NULL AS y"),
            R"({"elapsed_ms":"0","num_rows":"1","fields":["x","y"],"rows":[{"x":2,"y":null}]})");
}

// The lone "\xC3" is a cut-short lead byte, so it becomes a bare replacement character, a key
// apart from the two names that both become "a" plus one.
TEST_F(SqliteAdapterTest, ColumnNamesThatAreNotUtf8AreReplacedAlikeInFieldsAndKeys) {
  auto a = connected(":memory:");
  // Names that differ only in their invalid bytes are one name once replaced: one entry, the
  // last value.
  EXPECT_EQ(reply(a, "SELECT 1 AS \"a\xFF\", 2 AS \"a\xFE\", 3 AS \"\xC3\""),
            "{\"elapsed_ms\":\"0\",\"num_rows\":\"1\",\"fields\":[\"a\xEF\xBF\xBD\",\"\xEF\xBF\xBD\"],"
            "\"rows\":[{\"a\xEF\xBF\xBD\":2,\"\xEF\xBF\xBD\":3}]}");
}

TEST_F(SqliteAdapterTest, EveryStatementOfATextRunsInOrder) {
  auto a = connected(":memory:");
  // Rows of every statement go into one list, and the fields come from the first statement that
  // returned rows, so {"b":2} follows though "b" is not among the fields.
  EXPECT_EQ(reply(a, "SELECT 1 AS a; SELECT 2 AS b"),
            R"({"elapsed_ms":"0","num_rows":"2","fields":["a"],"rows":[{"a":1},{"b":2}]})");
  // The empty "WHERE 0" result adds no fields, so the field list is ["y"]; comments and the
  // trailing whitespace run as nothing.
  EXPECT_EQ(reply(a,
                  "CREATE TABLE t(x INTEGER PRIMARY KEY, y TEXT);\n"
                  "INSERT INTO t(y) VALUES ('one'), ('two');\n"
                  "SELECT x FROM t WHERE 0; -- a result with no rows\n"
                  "SELECT y FROM t ORDER BY x; /* trailing comment */ "),
            R"({"elapsed_ms":"0","num_rows":"2","fields":["y"],"rows":[{"y":"one"},{"y":"two"}]})");
  // A text of whitespace only succeeds with no fields and no rows.
  EXPECT_EQ(reply(a, "   "), R"({"elapsed_ms":"0","num_rows":"0","fields":[],"rows":[]})");
  // The database argument names nothing the adapter uses.
  auto other = query(a, "SELECT count(*) AS n FROM t", std::string("elsewhere"));
  ASSERT_TRUE(other);
  EXPECT_EQ(reply_json(std::move(*other)), R"({"elapsed_ms":"0","num_rows":"1","fields":["n"],"rows":[{"n":2}]})");
}

TEST_F(SqliteAdapterTest, AnErrorFailsTheWholeTextButKeepsEarlierChanges) {
  auto a = connected(":memory:");
  ASSERT_EQ(error_of(a, "CREATE TABLE t(x INTEGER UNIQUE)"), "succeeded");
  testing::internal::CaptureStdout();
  // The INSERT of 1 commits on its own before the failing SELECT; the SELECT 5 rows are dropped
  // with the failed run, and the INSERT of 2 never runs.
  EXPECT_EQ(error_of(a, "INSERT INTO t VALUES (1); SELECT 5 AS seen; SELECT * FROM missing; INSERT INTO t VALUES (2)"),
            "error returned from database: (code: 1) no such table: missing");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: error returned from database: (code: 1) no such table: missing\n");
  // The earlier change survives the failure: t holds just the 1.
  EXPECT_EQ(reply(a, "SELECT x FROM t"), R"({"elapsed_ms":"0","num_rows":"1","fields":["x"],"rows":[{"x":1}]})");

  // Extended result codes, and foreign keys enforced on every connection.
  EXPECT_EQ(error_of(a, "INSERT INTO t VALUES (1)"),
            "error returned from database: (code: 2067) UNIQUE constraint failed: t.x");
  // The parent table t has no 99, so the insert into c fails only because foreign keys are
  // enforced.
  EXPECT_EQ(error_of(a, "CREATE TABLE c(p INTEGER REFERENCES t(x)); INSERT INTO c VALUES (99)"),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(error_of(a, "SELEC 1"), "error returned from database: (code: 1) near \"SELEC\": syntax error");
}

TEST_F(SqliteAdapterTest, ErrorMessagesAreUtf8LikeValuesAndNames) {
  auto a = connected(":memory:");
  // The column is named by the single byte 0xFF, which the UNIQUE error below quotes.
  ASSERT_EQ(error_of(a, "CREATE TABLE t(\"\xFF\" UNIQUE); INSERT INTO t VALUES (1)"), "succeeded");
  auto r = query(a, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "error returned from database: (code: 2067) UNIQUE constraint failed: t.\xEF\xBF\xBD");
}

TEST_F(SqliteAdapterTest, ATextHoldingANulIsRefusedNotCutShort) {
  auto a = connected(":memory:");
  ASSERT_EQ(error_of(a, "CREATE TABLE t(x)"), "succeeded");
  // The length 51 keeps the NUL and the second INSERT in the string; built from a plain char
  // pointer, the text would stop at the NUL.
  const std::string sql("INSERT INTO t VALUES (1);\0INSERT INTO t VALUES (2)", 51);
  EXPECT_EQ(error_of(a, sql), "The query contains a NUL character (U+0000); remove it and run the query again.");
  EXPECT_EQ(error_of(a, std::string("SELECT 1 AS a;\0SELECT 2 AS b", 28)),
            "The query contains a NUL character (U+0000); remove it and run the query again.");
  // A count of 0 shows that not even the part before the NUL ran.
  EXPECT_EQ(reply(a, "SELECT count(*) AS n FROM t"),
            R"({"elapsed_ms":"0","num_rows":"1","fields":["n"],"rows":[{"n":0}]})");
}

// A transaction that a run leaves open is rolled back before its connection goes back to the
// pool: nothing of it is kept, no lock of it stays, and the run says so. On a file, on a shared
// in-memory database that a connection outside the adapter can reach, and on ":memory:".
TEST_F(SqliteAdapterTest, ATransactionLeftOpenIsRolledBackAndTheRunSaysSo) {
  const std::string rolled_back =
      "The changes since the transaction began were rolled back: a transaction must end, with COMMIT or ROLLBACK, in "
      "the run that began it.";
  struct Case {
    const char* sql;
    std::string outcome;  // "succeeded" or the error
    int kept;             // rows of t afterwards
  };
  // When a statement fails, the reply is that failure, not the rollback message, and t still keeps
  // no row.
  const std::vector<Case> cases{
      {"BEGIN; INSERT INTO t VALUES (1)", rolled_back, 0},
      {"BEGIN; INSERT INTO t VALUES (1); INSERT INTO nosuch VALUES (2)",
       "error returned from database: (code: 1) no such table: nosuch", 0},
      {"SAVEPOINT s; INSERT INTO t VALUES (1)", rolled_back, 0},
      {"BEGIN; INSERT INTO t VALUES (1); SAVEPOINT s; INSERT INTO t VALUES (2); RELEASE s", rolled_back, 0},
      // The COMMIT after the failure is never reached.
      {"BEGIN; INSERT INTO t VALUES (1); INSERT INTO nosuch VALUES (2); COMMIT",
       "error returned from database: (code: 1) no such table: nosuch", 0},
      // SQLite itself ends the transaction on this failure: nothing is left to roll back.
      {"BEGIN; INSERT INTO t VALUES (1); INSERT OR ROLLBACK INTO u VALUES (1); COMMIT",
       "error returned from database: (code: 2067) UNIQUE constraint failed: u.x", 0},
      {"BEGIN; INSERT INTO t VALUES (1); COMMIT", "succeeded", 1},
      {"SAVEPOINT s; INSERT INTO t VALUES (1); RELEASE s", "succeeded", 1},
      {"INSERT INTO t VALUES (1)", "succeeded", 1},
  };
  // "SELECT 1" only makes the file; each case makes its own tables.
  make_db("tx.db", "SELECT 1");
  // The second target is a shared-cache in-memory database reachable by name; plain ":memory:"
  // cannot be opened from outside.
  const std::vector<std::string> targets{path("tx.db"), "morvik-tx-test?mode=memory&cache=shared", ":memory:"};
  for (const auto& target : targets) {
    auto a = connected(target);
    // A connection of another program (or, for the shared in-memory database, outside the pool)
    // that does not wait: it fails at once while any lock is left.
    Db other;
    // For ":memory:" other stays empty and the outside write below is skipped.
    if (target != ":memory:") {
      // The parsed filename and flags let the outside connection open the same database the pool
      // uses.
      auto outside = parse_connection_text(target);
      ASSERT_TRUE(outside);
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open_v2(outside->filename.c_str(), &raw, outside->flags, nullptr), SQLITE_OK);
      other.reset(raw);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(target + ": " + c.sql);
      // Fresh tables before each case: t empty, and u holding the 1 that the INSERT OR ROLLBACK
      // case collides with.
      ASSERT_EQ(error_of(a,
                         "DROP TABLE IF EXISTS t; CREATE TABLE t(x);"
                         "DROP TABLE IF EXISTS u; CREATE TABLE u(x UNIQUE); INSERT INTO u VALUES (1)"),
                "succeeded");
      EXPECT_EQ(error_of(a, c.sql), c.outcome);
      if (other) {
        // This write succeeds only if no lock of the run is left.
        EXPECT_EQ(sqlite3_exec(other.get(), "INSERT INTO t VALUES (10); DELETE FROM t WHERE x = 10", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(other.get());
      }
      // BEGIN fails inside an open transaction, so this passes only if the run's connection went
      // back with none open.
      EXPECT_EQ(error_of(a, "BEGIN; SELECT 1; COMMIT"), "succeeded");
      EXPECT_EQ(reply(a, "SELECT count(*) AS n FROM t"),
                R"({"elapsed_ms":"0","num_rows":"1","fields":["n"],"rows":[{"n":)" + std::to_string(c.kept) + "}]}");
    }
  }
}

// What a run sets on its connection alone does not decide what a later run, on whichever
// connection of the pool it lands, meets.
TEST_F(SqliteAdapterTest, ConnectionStateARunChangesDoesNotReachLaterRuns) {
  struct Case {
    const char* change;
    const char* later;
    std::string seen;
  };
  const std::vector<Case> cases{
      {"PRAGMA foreign_keys = OFF", "INSERT INTO child VALUES (99)",
       "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
      {"CREATE TEMP TABLE scratch(x); INSERT INTO scratch VALUES (1)", "SELECT x FROM scratch",
       "error returned from database: (code: 1) no such table: scratch"},
      {"ATTACH ':memory:' AS side; CREATE TABLE side.s(x)", "SELECT x FROM side.s",
       "error returned from database: (code: 1) no such table: side.s"},
      {"PRAGMA query_only = 1", "INSERT INTO parent VALUES (2)", "succeeded"},
  };
  // Both an in-memory database and a file, since their pools may reopen connections differently.
  for (const auto* target : {":memory:", "file"}) {
    if (std::string(target) == "file") make_db("state.db", "SELECT 1");
    auto a = connected(std::string(target) == "file" ? path("state.db") : target);
    ASSERT_EQ(error_of(a,
                       "DROP TABLE IF EXISTS child; DROP TABLE IF EXISTS parent;"
                       "CREATE TABLE parent(id INTEGER PRIMARY KEY); INSERT INTO parent VALUES (1);"
                       "CREATE TABLE child(p INTEGER REFERENCES parent(id))"),
              "succeeded");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(target) + ": " + c.change);
      // Each change is made by one run and must succeed there.
      ASSERT_EQ(error_of(a, c.change), "succeeded");
      // The later run sees the default again: foreign keys on, no temp table, no attached
      // database, and writes allowed.
      EXPECT_EQ(error_of(a, c.later), c.seen);
      // The database itself, in memory too, is still there.
      EXPECT_EQ(reply(a, "SELECT count(*) AS n FROM parent WHERE id = 1"),
                R"({"elapsed_ms":"0","num_rows":"1","fields":["n"],"rows":[{"n":1}]})");
    }
  }
}

// The catalogue queries of the sidebar change nothing of the connection, which stays in the pool.
TEST_F(SqliteAdapterTest, ReadingPragmasKeepTheConnection) {
  auto a = connected(":memory:");
  ASSERT_EQ(error_of(a, "CREATE TABLE t(x)"), "succeeded");
  for (const auto* sql :
       {"PRAGMA database_list", "PRAGMA table_info(t)", "PRAGMA foreign_keys", "PRAGMA index_list(t)",
        "PRAGMA main.table_info(t)", "SELECT name FROM pragma_table_info('t')", "SELECT name FROM sqlite_schema"}) {
    SCOPED_TRACE(sql);
    // This INSERT makes total_changes() nonzero on the connection it ran on; the check below
    // passes only if that same connection is handed back after the catalogue query.
    ASSERT_EQ(error_of(a, "INSERT INTO t VALUES (1)"), "succeeded");
    ASSERT_EQ(error_of(a, sql), "succeeded");
    // total_changes() counts per connection: a fresh one would say 0.
    EXPECT_EQ(reply(a, "SELECT total_changes() > 0 AS same"),
              R"({"elapsed_ms":"0","num_rows":"1","fields":["same"],"rows":[{"same":1}]})");
  }
}

// On a shared in-memory database a query that meets another connection's open schema change
// waits for it, through the pool's test of its connection and its own statements, and succeeds.
TEST_F(SqliteAdapterTest, AQueryDuringAnOpenSchemaChangeWaitsAndSucceedsOnceItCommits) {
  const std::string text = "morvik-schema-lock-test?mode=memory&cache=shared";
  auto a = connected(text);
  auto target = parse_connection_text(text);
  ASSERT_TRUE(target);
  // A connection outside the pool, opened on the same parsed target, holds the schema change.
  auto holder = Connection::open(*target);
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(holder->run_batch("BEGIN; CREATE TABLE s(a); INSERT INTO s VALUES (1)"));
  auto waiting = spawn(a.query("SELECT a FROM s", std::nullopt));
  // Still unfinished after 200 ms: the query is waiting on the uncommitted CREATE TABLE.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  ASSERT_TRUE(holder->run_batch("COMMIT"));
  // COMMIT releases the lock, so the waiting query finishes and sees the committed row.
  auto r = waiting.get();
  ASSERT_TRUE(r) << r.error().error;
  EXPECT_EQ(reply_json(std::move(*r)), R"({"elapsed_ms":"0","num_rows":"1","fields":["a"],"rows":[{"a":1}]})");
}

// How many of this process's file descriptors are open on `file`.
int open_handles(const fs::path& file) {
  int n = 0;
  // Every descriptor of this process is a symbolic link in /proc/self/fd to what it has open.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code form does not throw for a descriptor that closes during the scan; it just
    // fails to match.
    if (fs::read_symlink(fd.path(), ec) == file) ++n;
  }
  return n;
}

TEST_F(SqliteAdapterTest, DisconnectClosesNothingAndTheLastCopyClosesThePool) {
  make_db("c.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
  const fs::path file = path("c.db");
  {
    // Two copies share one pool: window stands for a page that disconnects, running_query for one
    // still in use.
    std::optional<AdapterEnum> window(connected(file.string()));
    AdapterEnum running_query = *window;
    EXPECT_GT(open_handles(file), 0);
    // Disconnect reports true yet closes nothing while running_query still holds the pool.
    EXPECT_TRUE(run(window->disconnect()).value());
    window.reset();
    EXPECT_EQ(reply(running_query, "SELECT x FROM t"),
              R"({"elapsed_ms":"0","num_rows":"1","fields":["x"],"rows":[{"x":1}]})");
  }
  // Leaving the block drops the last copy; the file's descriptors are then polled for up to five
  // seconds.
  auto until = std::chrono::steady_clock::now() + 5s;  // closing happens on a worker thread
  while (open_handles(file) > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(open_handles(file), 0);
}

// Ten queries hold every connection of the pool, stuck behind another process's exclusive lock;
// the eleventh has to wait for one of them.
class ElevenQueries : public SqliteAdapterTest {
 protected:
  // The database file is made first, then held open by a separate connection that lock() and
  // unlock() use.
  void SetUp() override {
    SqliteAdapterTest::SetUp();
    make_db("busy.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path("busy.db").c_str(), &raw), SQLITE_OK);
    locker_.reset(raw);
  }
  // BEGIN EXCLUSIVE holds the lock until unlock() commits, so every pooled query on the file
  // waits.
  void lock() { ASSERT_EQ(sqlite3_exec(locker_.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK); }
  void unlock() { ASSERT_EQ(sqlite3_exec(locker_.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }

  std::vector<std::future<Result<QueryResult>>> start_eleven(const AdapterEnum& a) {
    std::vector<std::future<Result<QueryResult>>> f;
    for (int i = 0; i < 11; ++i) {
      // All eleven start at once on the same adapter; none has finished when this returns.
      f.push_back(spawn(a.query("SELECT x FROM t", std::nullopt)));
    }
    return f;
  }

  Db locker_;
};

TEST_F(ElevenQueries, TheEleventhTimesOutWhileTenHoldTheConnections) {
  PoolSettings o;
  // 300 ms is far shorter than the waits of the ten queries holding connections, so the eleventh
  // query's wait ends first.
  o.acquire_timeout = 300ms;
  auto a = connected(path("busy.db"), o);
  lock();
  auto futures = start_eleven(a);
  // The one that cannot get a connection gives up while the lock is still held (the others
  // wait up to 5 seconds for it).
  auto ready = [&] {
    return std::count_if(futures.begin(), futures.end(),
                         [](auto& f) { return f.valid() && f.wait_for(0s) == std::future_status::ready; });
  };
  auto until = std::chrono::steady_clock::now() + 3s;
  while (ready() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // The extra 100 ms lets any second early finisher show up before the count.
  std::this_thread::sleep_for(100ms);
  int timed_out = 0;
  for (auto& f : futures) {
    if (f.wait_for(0s) == std::future_status::ready) {
      auto r = f.get();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().error, "pool timed out while waiting for an open connection");
      ++timed_out;
    }
  }
  // Exactly one query gave up, with the pool's timeout error.
  EXPECT_EQ(timed_out, 1);
  unlock();
  int succeeded = 0;
  for (auto& f : futures) {
    // The timed-out future was already read by get() above and is skipped.
    if (!f.valid()) continue;
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().error;
    ++succeeded;
  }
  EXPECT_EQ(succeeded, 10);
}

TEST_F(ElevenQueries, TheEleventhStartsWhenOneEnds) {
  PoolSettings o;
  // 4 s outlasts the lock, so the eleventh waits for a connection instead of giving up.
  o.acquire_timeout = 4s;
  auto a = connected(path("busy.db"), o);
  lock();
  auto futures = start_eleven(a);
  std::this_thread::sleep_for(200ms);
  // After 200 ms under the lock, none has finished.
  for (auto& f : futures) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  unlock();
  // After unlock the ten run, and the eleventh takes the first connection one of them frees; all
  // eleven return the one row.
  for (auto& f : futures) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().error;
    EXPECT_EQ(r->num_rows, "1");
  }
}

// The same adapter seen through the page commands.
class NoShell : public ShellHooks {
 public:
  void request_set_title(const std::string&, std::string) override {}
  // Always fails with "none".
  std::expected<std::string, std::string> fetch_key() override { return std::unexpected(std::string("none")); }
};

class SqliteCommands : public SqliteAdapterTest {
 protected:
  // The callback fills the promise; get() blocks until the handler replies, so the captured done
  // is still alive when the callback runs.
  Reply invoke(std::string command, std::string args) {
    std::promise<Reply> done;
    auto future = done.get_future();
    Invocation inv{std::move(command), std::move(args), "main", [&done](Reply r) { done.set_value(std::move(r)); }};
    EXPECT_TRUE(layer_.invoke_handler(std::move(inv)));
    return future.get();
  }
  static std::string connect_args(const std::string& filepath) {
    return R"({"title":"t","driverOpts":{"driver":"SQLite","host":"","port":0,"user":"","password":"","filepath":")" +
           filepath + R"("}})";
  }

  // sqlite::connect is the only driver supplied.
  adapters::Drivers drivers_{nullptr, nullptr, sqlite::connect};
  AppState state_;
  NoShell shell_;
  // Declared after state_, shell_ and drivers_ and built after the base class's tasks_, so every
  // argument exists when the layer is made.
  CommandLayer layer_{state_, shell_, tasks_.get_executor(), drivers_};
};

TEST_F(SqliteCommands, ConnectAndQueryReplies) {
  make_db("cmd.db", "CREATE TABLE t(id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'ann'), (2, NULL)");
  auto connected_reply = invoke("adapter_connect", connect_args(path("cmd.db")));
  EXPECT_TRUE(connected_reply.ok);
  EXPECT_EQ(connected_reply.body, "true");

  // Rows of both statements go into one list, with the fields taken from the first.
  auto q = invoke("adapter_query", R"({"query":"SELECT * FROM t; SELECT 'done' AS status","database":null})");
  EXPECT_TRUE(q.ok);
  // The elapsed time is the one part that varies.
  auto at = q.body.find(R"(","num_rows")");
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of the opening {"elapsed_ms":" before the varying value.
  EXPECT_EQ(q.body.substr(0, 15), R"({"elapsed_ms":")");
  EXPECT_EQ(
      q.body.substr(at),
      R"(","num_rows":"3","fields":["id","name"],"rows":[{"id":1,"name":"ann"},{"id":2,"name":null},{"status":"done"}]})");

  // The "database" key can be left out of the arguments.
  auto bad = invoke("adapter_query", R"({"query":"SELECT nope FROM t"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, R"({"error":"error returned from database: (code: 1) no such column: nope"})");

  auto closed = invoke("adapter_disconnect", "{}");
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.body, "true");
}

TEST_F(SqliteCommands, FailedConnectReplies) {
  auto missing = invoke("adapter_connect", connect_args(path("nowhere.db")));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, R"({"error":"error returned from database: (code: 14) unable to open database file"})");
  // replace(1, 12, "") removes the 12 characters "title":"t", right after the opening brace, so
  // adapter_test gets only the driver options; "journal" is not a known parameter.
  auto refused = invoke("adapter_test", connect_args(path("a.db?journal=off")).replace(1, 12, ""));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body,
            R"({"error":"error with configuration: unknown query parameter `journal` while parsing connection URL"})");
  auto tested =
      invoke("adapter_test",
             R"({"driverOpts":{"driver":"SQLite","host":"","port":0,"user":"","password":"","filepath":":memory:"}})");
  EXPECT_TRUE(tested.ok);
  // The test connect on ":memory:" succeeds and replies with a JSON string.
  EXPECT_EQ(tested.body, R"("The connection test was a success!")");
}

}  // namespace
}  // namespace morvik::adapters::sqlite
