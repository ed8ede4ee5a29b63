// The SQLite query pipeline end to end: connect_adapter, Adapter::query of SELECT * FROM t, and
// the reply's JSON bytes, written to standard output like the reference tool's.
//
//   sqlite_bench make FILE ROWS   writes the benchmark table
//   sqlite_bench run FILE         runs the query once; the reply goes to stdout, and
//                                 "reply_bytes=N peak_kb=M" to stderr

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sqlite3.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "adapters/connect.hpp"
#include "adapters/sqlite/handles.hpp"

namespace {

int make_table(const char* file, long rows) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(file, &raw) != SQLITE_OK) return 1;
  morvik::adapters::sqlite::Db db(raw);
  std::string sql =
      "DROP TABLE IF EXISTS t;"
      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, created DATETIME, note TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") "
      "INSERT INTO t SELECT i, 'customer ' || i, i * 0.37 + 0.01, "
      "datetime(1700000000 + i * 61, 'unixepoch'), "
      "CASE WHEN i % 3 = 0 THEN 'note \"' || i || '\" on line\nfor ' || hex(i) ELSE NULL END FROM n;";
  char* err = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "make: %s\n", err ? err : "?");
    sqlite3_free(err);
    return 1;
  }
  return 0;
}

int run_query(const char* file) {
  using namespace morvik;
  boost::asio::io_context io;
  std::string reply;
  bool ok = false;
  adapters::AdapterOpts opts;
  opts.driver = adapters::DriverType::SQLite;
  opts.filepath = file;
  boost::asio::co_spawn(
      io,
      [](adapters::AdapterOpts o, std::string& out, bool& ok) -> boost::asio::awaitable<void> {
        auto adapter = co_await adapters::connect_adapter(std::move(o), std::nullopt);
        if (!adapter) co_return;
        auto result = co_await adapter->query("SELECT * FROM t", std::nullopt);
        if (!result) co_return;
        result->write_json(out);
        ok = true;
      }(std::move(opts), reply, ok),
      boost::asio::detached);
  io.run();
  if (!ok) return 1;
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  std::fflush(stdout);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "reply_bytes=%zu peak_kb=%ld\n", reply.size(), usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return make_table(argv[2], std::atol(argv[3]));
  if (mode == "run" && argc == 3) return run_query(argv[2]);
  std::fprintf(stderr, "usage: sqlite_bench make FILE ROWS | run FILE\n");
  return 2;
}
