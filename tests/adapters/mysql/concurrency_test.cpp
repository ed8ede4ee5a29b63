// Queries of several tabs at once on one adapter: each runs on a connection of its own, and all
// are in flight together. A user-level lock held by the test proves it without timing: every
// query blocks on the lock, and the test only lets go once the server shows all of them waiting.

#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "adapters/mysql/mysql.hpp"
#include "adapters/mysql/run_sync.hpp"
#include "adapters/mysql/server_env.hpp"

namespace morvik::adapters::mysql {
namespace {

namespace asio = boost::asio;
using morvik::test::exec;
using morvik::test::run_sync;
using morvik::test::scalar;

class MysqlConcurrency : public morvik::test::WithMysqlServer {};

TEST_F(MysqlConcurrency, QueriesOfSeveralTasksRunAtOnceOnTheirOwnConnections) {
  constexpr int tabs = 8;
  auto holder = admin();
  ASSERT_EQ(scalar(holder.get(), "SELECT GET_LOCK('morvik_tabs', 0)"), "1");

  auto a = run_sync(connect(server.opts()));
  ASSERT_TRUE(a) << a.error().error;
  asio::thread_pool tasks(4);
  std::vector<std::future<Result<QueryResult>>> running;
  for (int i = 0; i < tabs; ++i) {
    running.push_back(asio::co_spawn(
        tasks,
        a->query("SELECT CONNECTION_ID() AS id, GET_LOCK('morvik_tabs', 60) AS got, RELEASE_LOCK('morvik_tabs')",
                 std::nullopt),
        asio::use_future));
  }

  auto look = admin();
  std::optional<std::string> waiting;
  for (int i = 0; i < 1000; ++i) {
    waiting =
        scalar(look.get(),
               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%GET_LOCK(''morvik_tabs'', 60)%'"
               " AND ID <> CONNECTION_ID()");
    if (waiting == std::to_string(tabs)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(waiting, std::to_string(tabs)) << "not every query was in flight at once";
  exec(holder.get(), "SELECT RELEASE_LOCK('morvik_tabs')");

  std::set<std::string> connections;
  for (auto& r : running) {
    auto result = r.get();
    ASSERT_TRUE(result) << result.error().error;
    auto row = result->rows.cell_rows(0).row(0);
    EXPECT_EQ(std::get<std::string>(row[1]), "1");
    connections.insert(std::get<std::string>(row[0]));
  }
  EXPECT_EQ(connections.size(), static_cast<std::size_t>(tabs));
  auto closed = asio::co_spawn(tasks, a->disconnect(), asio::use_future).get();
  EXPECT_TRUE(closed && *closed);
  tasks.join();
}

// A result large enough to be converted by several threads arrives whole and in order.
TEST_F(MysqlConcurrency, ALargeResultArrivesWholeAndInOrder) {
  constexpr int n = 250000;
  auto a = run_sync(connect(server.opts()));
  ASSERT_TRUE(a) << a.error().error;
  auto r = run_sync(a->query(
      "SELECT seq AS n, IF(seq % 1000 = 0, NULL, CONCAT('v', seq)) AS v, seq AS n FROM seq_1_to_" + std::to_string(n),
      server.database));
  ASSERT_TRUE(r) << r.error().error;
  EXPECT_EQ(r->num_rows, std::to_string(n));
  EXPECT_EQ(r->fields, (std::vector<std::string>{"n", "v"}));
  const auto& block = r->rows.cell_rows(0);
  ASSERT_EQ(block.row_count(), static_cast<std::size_t>(n));
  int wrong = 0;
  for (int i = 0; i < n; ++i) {
    auto row = block.row(static_cast<std::size_t>(i));
    std::string seq = std::to_string(i + 1);
    bool ok =
        std::get<std::string>(row[0]) == seq && ((i + 1) % 1000 == 0 ? std::holds_alternative<std::monostate>(row[1])
                                                                     : std::get<std::string>(row[1]) == "v" + seq);
    if (!ok && ++wrong < 5) ADD_FAILURE() << "row " << i;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(run_sync(a->disconnect()).value());
}

}  // namespace
}  // namespace morvik::adapters::mysql
