// One large query the way the page gets it: connect_adapter, query, the reply JSON bytes.
// Usage: bench_mysql DATABASE SQL   (server and login from the MORVIK_TEST_MYSQL_* variables)
// Prints one line: "morvik rows=<n> bytes=<reply size> connect_ms=.. query_ms=.. json_ms=.. total_ms=.."

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "adapters/connect.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATABASE SQL\n", argv[0]);
    return 2;
  }
  adapters::AdapterOpts opts;
  opts.driver = adapters::DriverType::MySQL;
  opts.host = "127.0.0.1";
  opts.port = static_cast<std::uint32_t>(std::stoul(env("MORVIK_TEST_MYSQL_PORT")));
  opts.user = env("MORVIK_TEST_MYSQL_USER");
  opts.password = env("MORVIK_TEST_MYSQL_PASSWORD");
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
