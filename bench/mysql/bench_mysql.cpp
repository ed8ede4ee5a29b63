// One large query the way the page gets it: connect_adapter, query, the reply JSON bytes.
// Usage: bench_mysql DATABASE SQL   (server and login from the MORVIK_TEST_MYSQL_* variables)
// Prints one line: "morvik rows=<n> bytes=<reply size> connect_ms=.. query_ms=.. json_ms=.. total_ms=.."
//
// Or the cost of one small run, again and again on one adapter, against the same statement sent
// by the bare client on one connection of its own, alone and followed by the session reset that
// every run's connection gets on its way back to the pool:
// Usage: bench_mysql --one-row RUNS
// Prints one line: "one_row runs=<n> morvik_us=<mean per run> client_us=<per statement>
// client_reset_us=<per statement and reset>"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <mysql.h>

#include "adapters/connect.hpp"
#include "adapters/mysql/connection.hpp"

namespace {

using namespace morvik;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const char* env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) {
    std::fprintf(stderr, "%s is not set\n", name);
    std::exit(2);
  }
  return v;
}

adapters::AdapterOpts server_opts() {
  adapters::AdapterOpts opts;
  opts.driver = adapters::DriverType::MySQL;
  opts.host = "127.0.0.1";
  opts.port = static_cast<std::uint32_t>(std::stoul(env("MORVIK_TEST_MYSQL_PORT")));
  opts.user = env("MORVIK_TEST_MYSQL_USER");
  opts.password = env("MORVIK_TEST_MYSQL_PASSWORD");
  return opts;
}

constexpr const char* one_row_sql = "SELECT 1 AS n, 'one' AS s";

// Mean microseconds of one bare statement and its result on one connection, with or without the
// session reset after each.
double bare_client_us(const adapters::AdapterOpts& opts, int runs, bool reset) {
  auto conn =
      adapters::mysql::open_connection({opts.host, static_cast<std::uint16_t>(opts.port), opts.user, opts.password});
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().display().c_str());
    std::exit(1);
  }
  auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    if (!adapters::mysql::execute(conn->get(), one_row_sql)) std::exit(1);
    if (reset && !adapters::mysql::reset_session(conn->get())) std::exit(1);
  }
  return ms(Clock::now() - t0) * 1000 / runs;
}

int one_row(int runs) {
  auto opts = server_opts();
  boost::asio::io_context ctx;
  double morvik_us = -1;
  boost::asio::co_spawn(
      ctx,
      [&]() -> boost::asio::awaitable<void> {
        auto adapter = co_await adapters::connect_adapter(opts, std::nullopt);
        if (!adapter) co_return;
        for (int i = 0; i < runs / 10; ++i) co_await adapter->query(one_row_sql, std::nullopt);  // warm up
        auto t0 = Clock::now();
        for (int i = 0; i < runs; ++i) {
          auto r = co_await adapter->query(one_row_sql, std::nullopt);
          if (!r) co_return;
        }
        morvik_us = ms(Clock::now() - t0) * 1000 / runs;
        co_await adapter->disconnect();
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  ctx.run();
  if (morvik_us < 0) return 1;
  double client_us = bare_client_us(opts, runs, false);
  double client_reset_us = bare_client_us(opts, runs, true);
  std::fprintf(stderr, "one_row runs=%d morvik_us=%.1f client_us=%.1f client_reset_us=%.1f\n", runs, morvik_us,
               client_us, client_reset_us);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one-row") return one_row(std::stoi(argv[2]));
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATABASE SQL | --one-row RUNS\n", argv[0]);
    return 2;
  }
  auto opts = server_opts();
  std::string database = argv[1], sql = argv[2];

  boost::asio::io_context ctx;
  int status = 1;
  boost::asio::co_spawn(
      ctx,
      [&]() -> boost::asio::awaitable<void> {
        auto t0 = Clock::now();
        auto adapter = co_await adapters::connect_adapter(opts, std::nullopt);
        if (!adapter) co_return;
        auto t1 = Clock::now();
        auto result = co_await adapter->query(sql, database);
        if (!result) co_return;
        auto t2 = Clock::now();
        std::string reply;
        result->write_json(reply);
        auto t3 = Clock::now();
        auto rows = result->rows.size();
        co_await adapter->disconnect();
        std::fprintf(stderr, "morvik rows=%zu bytes=%zu connect_ms=%.1f query_ms=%.1f json_ms=%.1f total_ms=%.1f\n",
                     rows, reply.size(), ms(t1 - t0), ms(t2 - t1), ms(t3 - t2), ms(t3 - t0));
        status = 0;
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  ctx.run();
  return status;
}
