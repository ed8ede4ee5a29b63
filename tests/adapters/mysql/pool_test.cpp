// The connection pool's state machine, with a fake connection type: reuse, the limit and its
// queue, broken connections, failed openings, and the graceful shut-down.

#include "adapters/mysql/pool.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "adapters/mysql/run_sync.hpp"

namespace morvik::adapters::mysql {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using morvik::test::run_sync;

struct FakeConn {
  int id = 0;
};

using FakePool = Pool<FakeConn, std::string>;

// Counts what the pool opens and closes; openings can be made to fail.
struct Factory {
  std::atomic<int> opened{0};
  std::atomic<int> fail_next{0};
  std::atomic<bool> fail_restore{false};
  std::mutex mu;
  std::vector<int> disposed;
  std::vector<int> restored;

  std::shared_ptr<FakePool> make(std::size_t max_open) {
    return FakePool::create(max_open,
                            {[this]() -> awaitable<std::expected<FakeConn, std::string>> {
                               if (fail_next > 0) {
                                 --fail_next;
                                 co_return std::unexpected(std::string("refused"));
                               }
                               co_return FakeConn{++opened};
                             },
                             [this](std::vector<FakeConn> conns) {
                               std::lock_guard lock(mu);
                               for (auto& c : conns) disposed.push_back(c.id);
                             },
                             [this](FakeConn& c) {
                               std::lock_guard lock(mu);
                               restored.push_back(c.id);
                               return !fail_restore.load();
                             }},
                            "Pool was disconnected.");
  }
};

// Runs what is ready; waiting requests keep the context from ever running out of work.
void settle(asio::io_context& ctx) {
  while (ctx.poll() > 0) {
  }
  ctx.restart();
}

awaitable<FakePool::Lease> take(std::shared_ptr<FakePool> pool) {
  auto lease = co_await pool->acquire();
  if (!lease) throw std::runtime_error(lease.error());
  co_return std::move(*lease);
}

TEST(ConnectionPool, ReusesAHealthyConnectionAndClosesABrokenOne) {
  Factory f;
  auto pool = f.make(100);
  {
    auto a = run_sync(take(pool));
    EXPECT_EQ(a->id, 1);
    a.set_healthy(true);
  }
  EXPECT_EQ(pool->stats().idle, 1u);
  {
    auto b = run_sync(take(pool));
    EXPECT_EQ(b->id, 1) << "the idle connection is taken, not a new one";
    // not marked healthy: treated as broken
  }
  EXPECT_EQ(f.disposed, std::vector<int>{1});
  EXPECT_EQ(pool->stats().open, 0u);
  auto c = run_sync(take(pool));
  EXPECT_EQ(c->id, 2);
}

// A healthy connection is restored on its way back, before the next in line gets it; one that
// cannot be restored is disposed of and its slot handed on.
TEST(ConnectionPool, AReturnedConnectionIsRestoredBeforeAnyoneElseGetsIt) {
  Factory f;
  auto pool = f.make(1);
  asio::io_context ctx;
  std::optional<FakePool::Lease> held, next;
  asio::co_spawn(
      ctx, [&]() -> awaitable<void> { held.emplace(co_await take(pool)); }, asio::detached);
  asio::co_spawn(
      ctx, [&]() -> awaitable<void> { next.emplace(co_await take(pool)); }, asio::detached);
  settle(ctx);
  ASSERT_TRUE(held);
  held->set_healthy(true);
  held.reset();
  settle(ctx);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)->id, 1);
  EXPECT_EQ(f.restored, std::vector<int>{1});

  f.fail_restore = true;
  next->set_healthy(true);
  next.reset();
  EXPECT_EQ(f.restored, (std::vector<int>{1, 1}));
  EXPECT_EQ(f.disposed, std::vector<int>{1});
  EXPECT_EQ(run_sync(take(pool))->id, 2);
  EXPECT_EQ(f.restored.size(), 2u) << "a lease not marked healthy is not restored";
}

TEST(ConnectionPool, AFailedOpeningGivesItsSlotBack) {
  Factory f;
  auto pool = f.make(1);
  f.fail_next = 1;
  auto failed = run_sync(pool->acquire());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused");
  auto st = pool->stats();
  EXPECT_EQ(st.open, 0u);
  EXPECT_EQ(st.leased, 0u);
  auto ok = run_sync(take(pool));
  EXPECT_EQ(ok->id, 1);
}

// Requests beyond the limit wait in line, and get what comes back: a healthy connection as it
// is, or the slot of a broken one to open afresh.
TEST(ConnectionPool, RequestsBeyondTheLimitWaitForAReturnedConnectionOrSlot) {
  Factory f;
  auto pool = f.make(2);
  asio::io_context ctx;
  std::vector<FakePool::Lease> held;
  std::vector<FakePool::Lease> waiters_got;
  auto hold = [&]() -> awaitable<void> { held.push_back(co_await take(pool)); };
  auto wait_one = [&]() -> awaitable<void> { waiters_got.push_back(co_await take(pool)); };
  asio::co_spawn(ctx, hold(), asio::detached);
  asio::co_spawn(ctx, hold(), asio::detached);
  asio::co_spawn(ctx, wait_one(), asio::detached);
  asio::co_spawn(ctx, wait_one(), asio::detached);
  settle(ctx);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(pool->stats().waiting, 2u);
  EXPECT_EQ(pool->stats().open, 2u);

  held[0].set_healthy(true);
  int first = held[0]->id;
  held.erase(held.begin());  // back healthy: straight to the first in line
  settle(ctx);
  ASSERT_EQ(waiters_got.size(), 1u);
  EXPECT_EQ(waiters_got[0]->id, first);
  EXPECT_EQ(pool->stats().waiting, 1u);

  held.clear();  // broken: closed, and its slot goes to the second in line
  settle(ctx);
  ASSERT_EQ(waiters_got.size(), 2u);
  EXPECT_EQ(waiters_got[1]->id, 3) << "a fresh connection was opened in the freed slot";
  EXPECT_EQ(f.disposed, std::vector<int>{2});
  auto st = pool->stats();
  EXPECT_EQ(st.open, 2u);
  EXPECT_EQ(st.leased, 2u);
  EXPECT_EQ(st.waiting, 0u);

  for (auto& l : waiters_got) l.set_healthy(true);
  waiters_got.clear();
  st = pool->stats();
  EXPECT_EQ(st.idle, 2u);
  EXPECT_EQ(st.leased, 0u);
}

// Shutting down refuses waiting and later requests, waits for every lease to come back and
// yields all idle connections.
TEST(ConnectionPool, ShutDownWaitsForLeasesAndRefusesEveryoneElse) {
  Factory f;
  auto pool = f.make(1);
  asio::io_context ctx;
  std::optional<FakePool::Lease> held;
  std::optional<std::string> waiter_error;
  std::optional<std::vector<FakeConn>> closed;
  asio::co_spawn(
      ctx, [&]() -> awaitable<void> { held.emplace(co_await take(pool)); }, asio::detached);
  asio::co_spawn(
      ctx,
      [&]() -> awaitable<void> {
        auto l = co_await pool->acquire();
        if (!l) waiter_error = l.error();
      },
      asio::detached);
  settle(ctx);
  asio::co_spawn(
      ctx, [&]() -> awaitable<void> { closed = co_await pool->shut_down(); }, asio::detached);
  settle(ctx);
  EXPECT_EQ(waiter_error, "Pool was disconnected.");
  EXPECT_FALSE(closed) << "shut_down completed while a lease was out";

  auto late = run_sync(pool->acquire());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Pool was disconnected.");

  (*held)->id = 42;
  held->set_healthy(true);
  held.reset();
  settle(ctx);
  ASSERT_TRUE(closed);
  ASSERT_EQ(closed->size(), 1u);
  EXPECT_EQ((*closed)[0].id, 42);
  EXPECT_EQ(pool->stats().open, 0u);
  EXPECT_TRUE(f.disposed.empty()) << "the caller closes what shut_down yields";
}

TEST(ConnectionPool, IdleConnectionsOfADroppedPoolAreDisposed) {
  Factory f;
  {
    auto pool = f.make(3);
    auto a = run_sync(take(pool));
    auto b = run_sync(take(pool));
    a.set_healthy(true);
    b.set_healthy(true);
  }
  std::sort(f.disposed.begin(), f.disposed.end());
  EXPECT_EQ(f.disposed, (std::vector<int>{1, 2}));
}

// Many tasks on several threads through a small pool: never more connections than the limit,
// nobody lost, everything back at the end.
TEST(ConnectionPool, ManyTasksOnSeveralThreadsStayWithinTheLimit) {
  Factory f;
  constexpr std::size_t limit = 4;
  auto pool = f.make(limit);
  asio::thread_pool threads(4);
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 200; ++i) {
    tasks.push_back(asio::co_spawn(
        threads,
        [&, i]() -> awaitable<void> {
          auto l = co_await take(pool);
          int now = ++inside;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(50));
          co_await t.async_wait(asio::use_awaitable);
          --inside;
          l.set_healthy(i % 7 != 0);  // some come back broken
          ++done;
        },
        asio::use_future));
  }
  for (auto& t : tasks) t.get();
  EXPECT_EQ(done.load(), 200);
  EXPECT_LE(most.load(), static_cast<int>(limit));
  auto closed = asio::co_spawn(threads, pool->shut_down(), asio::use_future).get();
  EXPECT_LE(closed.size(), limit);
  EXPECT_EQ(pool->stats().open, 0u);
  EXPECT_EQ(static_cast<std::size_t>(f.opened.load()), closed.size() + f.disposed.size());
  threads.join();
}

}  // namespace
}  // namespace morvik::adapters::mysql
