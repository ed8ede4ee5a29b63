// The adapter against the real test server: logging in, USE, the row values, result sets,
// failures in all three forms, a broken connection, and the way through the command layer.

#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "adapters/connect.hpp"
#include "adapters/mysql/mysql.hpp"
#include "adapters/mysql/run_sync.hpp"
#include "adapters/mysql/server_env.hpp"
#include "app/commands.hpp"
#include "base/utf8.hpp"

namespace morvik::adapters::mysql {
namespace {

namespace asio = boost::asio;
using morvik::test::exec;
using morvik::test::run_sync;
using morvik::test::scalar;

// The reply JSON with the elapsed time, which varies, blanked out.
std::string stable_json(const QueryResult& r) {
  auto text = r.to_json_text();
  const std::string key = "\"elapsed_ms\":\"";
  auto at = text.find(key) + key.size();
  return text.replace(at, text.find('"', at) - at, "T");
}

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

class MysqlAdapter : public morvik::test::WithMysqlServer {
 protected:
  AdapterEnum connected(PoolSettings settings = {}) {
    auto a = run_sync(connect_with(server.opts(), settings));
    if (!a) throw std::runtime_error(a.error().error);
    return std::move(*a);
  }
  Result<QueryResult> query(const AdapterEnum& a, std::string sql, std::optional<std::string> db = std::nullopt) {
    return run_sync(a.query(std::move(sql), std::move(db)));
  }
  std::string value(const AdapterEnum& a, std::string sql, std::optional<std::string> db = std::nullopt) {
    auto r = query(a, std::move(sql), std::move(db));
    if (!r) throw std::runtime_error(r.error().error);
    return std::get<std::string>(r->rows.cell_rows(0).row(0)[0]);
  }
};

TEST_F(MysqlAdapter, NativeAndEd25519UsersLogInOverTcpAlsoForLocalhost) {
  struct Case {
    std::string host, user, password;
  } cases[] = {
      {"127.0.0.1", server.user, server.password},
      {"127.0.0.1", server.ed25519_user, server.ed25519_password},
      // The users exist only for 127.0.0.1: a login through the local socket would be refused.
      {"localhost", server.user, server.password},
  };
  for (const auto& c : cases) {
    auto opts = server.opts(c.host);
    opts.user = c.user;
    opts.password = c.password;
    auto a = run_sync(connect(opts));
    ASSERT_TRUE(a) << c.user << "@" << c.host << ": " << a.error().error;
    EXPECT_EQ(value(*a, "SELECT CURRENT_USER()"), c.user + "@127.0.0.1");
    EXPECT_TRUE(run_sync(a->disconnect()).value());
  }
}

TEST_F(MysqlAdapter, WrongPasswordIsTheServersAccessDenied) {
  auto opts = server.opts();
  opts.password = "not the password";
  testing::internal::CaptureStdout();
  auto a = run_sync(connect(opts));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(a);
  std::string expected = "Server error: `ERROR 28000 (1045): Access denied for user '" + server.user +
                         "'@'127.0.0.1' (using password: YES)'";
  EXPECT_EQ(a.error().error, expected);
  EXPECT_EQ(out, "Error: " + expected + "\n") << "printed once";
}

TEST_F(MysqlAdapter, NetworkFailuresAreInputOutputErrors) {
  // A port nobody listens on: bind one, then let it go.
  std::uint16_t closed_port;
  {
    asio::io_context ctx;
    asio::ip::tcp::acceptor probe(ctx, {asio::ip::address_v4::loopback(), 0});
    closed_port = probe.local_endpoint().port();
  }
  auto refused = server.opts();
  refused.port = closed_port;
  auto r = run_sync(connect(refused));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "Input/output error: Connection refused");

  auto unknown = server.opts("no-such-host.invalid");
  auto u = run_sync(connect(unknown));
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().error.starts_with("Input/output error: ")) << u.error().error;
  EXPECT_EQ(u.error().error.find("Unknown server host"), std::string::npos)
      << "the resolver's text, not the client's: " << u.error().error;
}

TEST_F(MysqlAdapter, OnlyTheLow16BitsOfThePortAreUsed) {
  asio::io_context ctx;
  asio::ip::tcp::acceptor listener(ctx);
  boost::system::error_code ec;
  listener.open(asio::ip::tcp::v4());
  listener.set_option(asio::socket_base::reuse_address(true));
  listener.bind({asio::ip::address_v4::loopback(), 4464}, ec);
  if (ec) GTEST_SKIP() << "port 4464 is taken on this machine";
  listener.listen();
  std::promise<bool> accepted;
  std::thread acceptor([&] {
    asio::ip::tcp::socket s(ctx);
    boost::system::error_code aec;
    listener.accept(s, aec);
    accepted.set_value(!aec);
    // Closing without a greeting ends the login attempt.
  });
  auto opts = server.opts();
  opts.port = 70000;  // 70000 - 65536 = 4464
  auto a = run_sync(connect(opts));
  acceptor.join();
  EXPECT_TRUE(accepted.get_future().get());
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().error.starts_with("Input/output error: ")) << a.error().error;
}

TEST_F(MysqlAdapter, SelectOneNullAccentGivesTextsNullAndTheServersColumnNames) {
  auto a = connected();
  testing::internal::CaptureStdout();
  auto r = query(a, "SELECT 1, NULL, 'é'");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().error;
  EXPECT_EQ(stable_json(*r),
            R"({"elapsed_ms":"T","num_rows":"1","fields":["1","NULL","é"],"rows":[{"1":"1","NULL":null,"é":"é"}]})");
  EXPECT_EQ(out, "QUERY: SELECT 1, NULL, 'é'\nRetrieved 1 results\n");
}

TEST_F(MysqlAdapter, RowValuesAsText) {
  auto a = connected();
  struct Case {
    std::string sql, json_rows;
  } cases[] = {
      // A BLOB that is not UTF-8: each bad byte becomes U+FFFD.
      {"SELECT X'61FF62FE' AS b", R"([{"b":"a�b�"}])"},
      // Two columns named x: one entry, at the first place, with the last value.
      {"SELECT 1 AS x, 'mid' AS y, 2 AS x", R"([{"x":"2","y":"mid"}])"},
      {"SELECT 12345678901234567890 AS big, 1.50 AS d, DATE '2024-02-29' AS day",
       R"([{"big":"12345678901234567890","d":"1.50","day":"2024-02-29"}])"},
      {"SELECT 'say \"hi\"\\n' AS q", R"([{"q":"say \"hi\"\n"}])"},
  };
  for (const auto& c : cases) {
    auto r = query(a, c.sql);
    ASSERT_TRUE(r) << c.sql << ": " << r.error().error;
    auto json = stable_json(*r);
    EXPECT_NE(json.find("\"rows\":" + c.json_rows), std::string::npos) << c.sql << " gave " << json;
  }
}

TEST_F(MysqlAdapter, ColumnNamesThatAreNotUtf8AreReplacedAlikeInFieldsAndKeys) {
  auto a = connected();
  // Names sent in latin1 arrive as the single bytes FF and FE, which are no UTF-8; once replaced
  // they are one name: one entry, the last value.
  auto r = query(a, "SET STATEMENT character_set_results = latin1 FOR SELECT 1 AS `aÿ`, 2 AS `aþ`, 3 AS b");
  ASSERT_TRUE(r) << r.error().error;
  EXPECT_EQ(stable_json(*r), R"({"elapsed_ms":"T","num_rows":"1","fields":["a�","b"],"rows":[{"a�":"2","b":"3"}]})");
}

TEST_F(MysqlAdapter, BlobColumnOfATable) {
  auto a = connected();
  auto db = server.database;
  ASSERT_TRUE(query(a, "CREATE OR REPLACE TABLE blobs (b BLOB)", db));
  ASSERT_TRUE(query(a, "INSERT INTO blobs VALUES (X'C3A9'), (X'C3'), (NULL)", db));
  auto r = query(a, "SELECT b FROM blobs", db);
  ASSERT_TRUE(r) << r.error().error;
  EXPECT_EQ(stable_json(*r),
            R"({"elapsed_ms":"T","num_rows":"3","fields":["b"],"rows":[{"b":"é"},{"b":"�"},{"b":null}]})");
}

TEST_F(MysqlAdapter, StatementsWithoutRowsAndTextsOfSeveralStatements) {
  // One connection only: a result left unread would break the next query on it.
  auto a = connected({.max_open = 1});
  auto db = server.database;
  ASSERT_TRUE(query(a, "CREATE OR REPLACE TABLE counters (n INT); INSERT INTO counters VALUES (1), (2)", db));

  testing::internal::CaptureStdout();
  auto update = query(a, "UPDATE counters SET n = n + 10", db);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(update) << update.error().error;
  EXPECT_EQ(stable_json(*update), R"({"elapsed_ms":"T","num_rows":"0","fields":[],"rows":[]})");
  EXPECT_NE(out.find("Retrieved 0 results\n"), std::string::npos);

  auto two = query(a, "SELECT n FROM counters ORDER BY n; SELECT 'second' AS s, 2 AS t", db);
  ASSERT_TRUE(two) << two.error().error;
  EXPECT_EQ(stable_json(*two), R"({"elapsed_ms":"T","num_rows":"2","fields":["n"],"rows":[{"n":"11"},{"n":"12"}]})");
  EXPECT_EQ(value(a, "SELECT 'next'"), "next");

  // A later statement that fails fails the text; the connection stays usable.
  auto bad = query(a, "SELECT 1; SELEC 2");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().error.starts_with("Server error: `ERROR 42000 (1064): ")) << bad.error().error;
  EXPECT_EQ(value(a, "SELECT 'after'"), "after");

  // The server's own numbers above the client's range are still the server's.
  auto check = query(a, "CREATE TEMPORARY TABLE positive (x INT CHECK (x > 0)); INSERT INTO positive VALUES (-1)", db);
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().error.starts_with("Server error: `ERROR 23000 (4025): CONSTRAINT ")) << check.error().error;
}

TEST_F(MysqlAdapter, DatabaseNamesAreQuotedAndAFailedUseStopsTheText) {
  auto admin = this->admin();
  exec(admin.get(), "CREATE DATABASE IF NOT EXISTS `we``ird`");
  auto a = connected();

  EXPECT_EQ(value(a, "SELECT DATABASE()", server.database), server.database);
  EXPECT_EQ(value(a, "SELECT DATABASE()", "we`ird"), "we`ird");

  struct Case {
    std::string db, error_start;
  } cases[] = {
      {"no_such_db", "Server error: `ERROR 42000 (1049): Unknown database 'no_such_db''"},
      {"", "Server error: `ERROR "},
      // A backquote cannot end the name early: the whole text is one (unknown) name.
      {"x`; CREATE DATABASE injected; --", "Server error: `ERROR 42000 (1049): Unknown database 'x`; CREATE"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    auto r = query(a, "CREATE TABLE " + server.database + ".must_not_exist (i INT)", c.db);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r) << "database " << c.db;
    EXPECT_TRUE(r.error().error.starts_with(c.error_start)) << r.error().error;
    EXPECT_EQ(out.find("QUERY: "), std::string::npos) << "the text ran after a failed USE";
    EXPECT_EQ(count_of(out, "Error: "), 1);
  }
  EXPECT_EQ(scalar(admin.get(), "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_NAME = 'must_not_exist'"),
            "0");
  EXPECT_EQ(scalar(admin.get(), "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'injected'"),
            "0");
  exec(admin.get(), "DROP DATABASE `we``ird`");
}

TEST_F(MysqlAdapter, ATextHoldingANulIsRefusedBeforeItIsSent) {
  auto a = connected();
  testing::internal::CaptureStdout();
  auto r = query(a, std::string("SELECT 1 AS a;\0SELECT 2 AS b", 28));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "The query contains a NUL character (U+0000); remove it and run the query again.");
  EXPECT_EQ(out, "Error: The query contains a NUL character (U+0000); remove it and run the query again.\n");
}

// A transaction that a run leaves open is rolled back before its connection goes back: the next
// run, on that same connection, is in none, and another client's write does not wait for its
// locks. A run that ends its transaction behaves as always.
TEST_F(MysqlAdapter, ATransactionLeftOpenIsRolledBackAndTheRunSaysSo) {
  const std::string rolled_back =
      "The changes since the transaction began were rolled back: a transaction must end, with COMMIT or ROLLBACK, in "
      "the run that began it.";
  auto admin = this->admin();
  const std::string table = server.database + ".tx";
  exec(admin.get(), "CREATE OR REPLACE TABLE " + table + " (x INT) ENGINE=InnoDB");
  // Waiting on a lock the run left would fail this client after a second, not pass.
  exec(admin.get(), "SET SESSION innodb_lock_wait_timeout = 1, SESSION lock_wait_timeout = 1");
  struct Case {
    std::string sql;
    std::string outcome;  // "succeeded", or the start of the error
    std::string kept;     // rows of the table afterwards
  };
  const std::vector<Case> cases{
      {"START TRANSACTION; INSERT INTO " + table + " VALUES (1)", rolled_back, "0"},
      {"BEGIN; INSERT INTO " + table + " VALUES (1); INSERT INTO nosuch.t VALUES (2)",
       "Server error: `ERROR 42S02 (1146): Table 'nosuch.t' doesn't exist'", "0"},
      {"SET autocommit = 0; INSERT INTO " + table + " VALUES (1)", rolled_back, "0"},
      // Autocommit off but nothing begun yet: the next run is back in autocommit.
      {"SET autocommit = 0", "succeeded", "0"},
      // The COMMIT after the failure is never reached.
      {"START TRANSACTION; INSERT INTO " + table + " VALUES (1); INSERT INTO nosuch.t VALUES (2); COMMIT",
       "Server error: `ERROR 42S02 (1146): Table 'nosuch.t' doesn't exist'", "0"},
      {"START TRANSACTION; INSERT INTO " + table + " VALUES (1); COMMIT", "succeeded", "1"},
      {"INSERT INTO " + table + " VALUES (1)", "succeeded", "1"},
  };
  auto a = connected({.max_open = 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    exec(admin.get(), "DELETE FROM " + table);
    auto r = query(a, c.sql);
    EXPECT_EQ(r ? std::string("succeeded") : r.error().error, c.outcome);
    EXPECT_NO_THROW(exec(admin.get(), "INSERT INTO " + table + " VALUES (10); DELETE FROM " + table + " WHERE x = 10"));
    EXPECT_EQ(value(a, "SELECT CONCAT(@@in_transaction, ' ', @@autocommit + 0)"), "0 1");
    EXPECT_EQ(value(a, "SELECT COUNT(*) FROM " + table), c.kept);
  }
}

// Whatever a run sets in its session is gone for the next run on the same connection, and what
// the adapter set at connect (UTF-8 in full) holds again.
TEST_F(MysqlAdapter, TheNextRunStartsWithTheSessionOfAFreshConnection) {
  auto admin = this->admin();
  const std::string table = server.database + ".cafe";
  exec(admin.get(), "CREATE OR REPLACE TABLE " + table + " (v VARCHAR(20)) CHARACTER SET utf8mb4");
  exec(admin.get(), "INSERT INTO " + table + " VALUES ('café 😀')");
  exec(admin.get(), "SET SESSION lock_wait_timeout = 1");
  struct Case {
    std::string change;
    std::string later;
    std::string seen;  // the reply's rows, or the start of the error
  };
  const std::vector<Case> cases{
      {"SET NAMES latin1", "SELECT v FROM " + table, R"([{"v":"café 😀"}])"},
      {"SET @x = 5", "SELECT @x AS x", R"([{"x":null}])"},
      {"SET SESSION time_zone = '+05:00'", "SELECT @@session.time_zone = @@global.time_zone AS same",
       R"([{"same":"1"}])"},
      {"CREATE TEMPORARY TABLE scratch (x INT)", "SELECT x FROM scratch",
       "Server error: `ERROR 42S02 (1146): Table '" + server.database + ".scratch' doesn't exist'"},
      {"LOCK TABLES " + table + " WRITE", "SELECT COUNT(*) AS n FROM " + table, R"([{"n":"1"}])"},
      {"SELECT GET_LOCK('morvik_named', 0)", "SELECT IS_USED_LOCK('morvik_named') IS NULL AS free",
       R"([{"free":"1"}])"},
  };
  auto a = connected({.max_open = 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_TRUE(query(a, c.change, server.database));
    auto r = query(a, c.later, server.database);
    if (!r) {
      EXPECT_TRUE(r.error().error.starts_with(c.seen)) << r.error().error;
      continue;
    }
    auto json = stable_json(*r);
    EXPECT_NE(json.find("\"rows\":" + c.seen), std::string::npos) << json;
  }
  // No lock of the last run stands in another client's way.
  EXPECT_NO_THROW(exec(admin.get(), "INSERT INTO " + table + " VALUES ('x')"));
}

// The server words its messages in the session's result character set: after SET NAMES latin1 a
// stored "café" quoted in one arrives as latin1 bytes, and the reply must still be UTF-8.
TEST_F(MysqlAdapter, ServerMessagesInAnotherCharacterSetBecomeUtf8) {
  auto admin = this->admin();
  const std::string words = server.database + ".words";
  const std::string numbers = server.database + ".numbers";
  exec(admin.get(), "CREATE OR REPLACE TABLE " + words + " (v VARCHAR(20)) CHARACTER SET utf8mb4");
  exec(admin.get(), "INSERT INTO " + words + " VALUES ('café')");
  exec(admin.get(), "CREATE OR REPLACE TABLE " + numbers + " (i INT)");
  auto a = connected();
  auto r = query(a, "SET NAMES latin1, SESSION sql_mode = 'STRICT_ALL_TABLES'; INSERT INTO " + numbers +
                        " SELECT v FROM " + words);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_valid_utf8(r.error().error)) << r.error().error;
  EXPECT_TRUE(r.error().error.starts_with("Server error: `ERROR 22007 (1366): ")) << r.error().error;
  EXPECT_NE(r.error().error.find("'caf\xEF\xBF\xBD'"), std::string::npos) << r.error().error;
}

// A connection the server dropped is closed on its failure and not handed out again; after a
// long idle spell it is checked before use and replaced.
TEST_F(MysqlAdapter, AConnectionTheServerDroppedIsNotHandedOutAgain) {
  auto admin = this->admin();
  for (bool check_first : {false, true}) {
    PoolSettings settings{
        .max_open = 1,
        .check_after_idle = check_first ? std::chrono::steady_clock::duration::zero() : std::chrono::hours(1)};
    auto a = connected(settings);
    auto id = value(a, "SELECT CONNECTION_ID()");
    exec(admin.get(), "KILL " + id);
    if (!check_first) {
      auto lost = query(a, "SELECT 'lost'");
      ASSERT_FALSE(lost);
      EXPECT_FALSE(lost.error().error.starts_with("Driver error")) << lost.error().error;
    }
    auto again = query(a, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(again) << again.error().error;
    EXPECT_NE(std::get<std::string>(again->rows.cell_rows(0).row(0)[0]), id);
  }
}

TEST_F(MysqlAdapter, AQueryStartedJustBeforeADisconnectFinishesFirst) {
  auto admin = this->admin();
  auto a = connected();
  asio::thread_pool tasks(2);
  std::string sleeping = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(0.3)%'";
  auto running = asio::co_spawn(
      tasks, a.query("SELECT SLEEP(0.3) AS s, 'done' AS d, CONNECTION_ID() AS id", std::nullopt), asio::use_future);
  // Wait until the server is running it, so it holds its connection.
  for (int i = 0; i < 2000 && scalar(admin.get(), sleeping) != "1"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::optional<std::string> still_running;
  auto closing = asio::co_spawn(
      tasks,
      [&]() -> asio::awaitable<Result<bool>> {
        auto r = co_await a.disconnect();
        still_running = scalar(admin.get(), sleeping);  // the test thread is off the connection now
        co_return r;
      },
      asio::use_future);
  auto d = closing.get();
  auto r = running.get();
  ASSERT_TRUE(r) << r.error().error;
  EXPECT_EQ(std::get<std::string>(r->rows.cell_rows(0).row(0)[1]), "done");
  ASSERT_TRUE(d);
  EXPECT_TRUE(*d);
  EXPECT_EQ(still_running, "0") << "the disconnect completed while the query still had its connection";

  testing::internal::CaptureStdout();
  auto late = query(a, "SELECT 1");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().error, "Driver error: `Pool was disconnected.'");
  EXPECT_EQ(out, "Error: Driver error: `Pool was disconnected.'\n");

  // The pool's connection (its only one: the query ran on the one connect opened) is closed.
  std::string id = std::get<std::string>(r->rows.cell_rows(0).row(0)[2]);
  std::string gone = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id;
  std::optional<std::string> left;
  for (int i = 0; i < 200 && (left = scalar(admin.get(), gone)) != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(left, "0");
  tasks.join();
}

// One connect and one query as the page sends them, through the command layer.
TEST_F(MysqlAdapter, ConnectAndQueryThroughTheCommandLayer) {
  struct Shell : ShellHooks {
    void request_set_title(const std::string&, std::string title) override { titles.push_back(std::move(title)); }
    std::expected<std::string, std::string> fetch_key() override { return "k"; }
    std::vector<std::string> titles;
  } shell;
  Drivers drivers = Drivers::real();
  drivers.mysql = connect;
  AppState state;
  asio::thread_pool tasks(2);
  CommandLayer layer(state, shell, tasks.get_executor(), drivers);

  auto call = [&](std::string command, std::string args) {
    std::promise<Reply> reply;
    auto got = reply.get_future();
    EXPECT_TRUE(
        layer.invoke_handler({command, std::move(args), "main", [&](Reply r) { reply.set_value(std::move(r)); }}));
    return got.get();
  };
  std::string opts = R"({"driver":"MySQL","host":"127.0.0.1","port":)" + std::to_string(server.port) + R"(,"user":")" +
                     server.user + R"(","password":")" + server.password +
                     R"(","filepath":"","database":null,"name":"test"})";
  auto connected = call("adapter_connect", R"({"title":"Test server","driverOpts":)" + opts + "}");
  ASSERT_TRUE(connected.ok) << connected.body;
  EXPECT_EQ(connected.body, "true");

  auto q =
      call("adapter_query", R"({"query":"SELECT DATABASE() AS db, 2 AS n","database":")" + server.database + R"("})");
  ASSERT_TRUE(q.ok) << q.body;
  auto elapsed_end = q.body.find("\",\"num_rows\"");
  ASSERT_NE(elapsed_end, std::string::npos);
  EXPECT_EQ(q.body.substr(elapsed_end),
            R"(","num_rows":"1","fields":["db","n"],"rows":[{"db":")" + server.database + R"(","n":"2"}]})");

  auto bad = call("adapter_query", R"({"query":"SELEC 1"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.body.starts_with(R"({"error":"Server error: `ERROR 42000 (1064): )")) << bad.body;

  auto closed = call("adapter_disconnect", "{}");
  EXPECT_TRUE(closed.ok) << closed.body;
  tasks.join();
}

}  // namespace
}  // namespace morvik::adapters::mysql
