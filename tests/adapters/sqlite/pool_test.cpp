// The pool's rules with stand-in connections: no database involved.

#include "adapters/sqlite/pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morvik::adapters::sqlite {
namespace {

using namespace std::chrono_literals;

// Shared by the hooks and the tests; the fields are atomic because later tests call acquire from
// several threads, and the fail flags let a test switch a hook to failure partway through.
struct Counters {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> tested{0};
  std::atomic<int> restored{0};
  std::atomic<bool> fail_open{false};
  std::atomic<bool> fail_test{false};
  std::atomic<bool> fail_restore{false};
};

// Counts its own closing, so the tests see when the pool drops a connection.
class FakeConn {
 public:
  FakeConn(int id, Counters* c) : id_(id), counters_(c) {}
  // A moved-from FakeConn has a null counters pointer, so only the object that ends up holding the
  // connection counts its closing.
  FakeConn(FakeConn&& o) noexcept : id_(o.id_), counters_(std::exchange(o.counters_, nullptr)) {}
  // Swapping hands the old target's counters to o, so that connection is counted as closed when o
  // is destroyed.
  FakeConn& operator=(FakeConn&& o) noexcept {
    std::swap(id_, o.id_);
    std::swap(counters_, o.counters_);
    return *this;
  }
  ~FakeConn() {
    if (counters_) ++counters_->closed;
  }
  int id() const { return id_; }

 private:
  int id_;
  Counters* counters_;
};

using FakePool = Pool<FakeConn>;

// open numbers connections 1, 2, ... from the opened count, so an id tells which open produced it;
// test and restore count their calls and succeed unless their fail flag is set. The hooks capture
// c by reference, so c must outlive the pool.
std::shared_ptr<FakePool> make_pool(Counters& c, PoolSettings options) {
  FakePool::Hooks hooks;
  hooks.open = [&c]() -> std::expected<FakeConn, std::string> {
    if (c.fail_open) return std::unexpected(std::string("cannot open"));
    return FakeConn(++c.opened, &c);
  };
  hooks.test = [&c](FakeConn&) {
    ++c.tested;
    return !c.fail_test.load();
  };
  hooks.restore = [&c](FakeConn&) {
    ++c.restored;
    return !c.fail_restore.load();
  };
  return FakePool::create(std::move(hooks), options);
}

// Only max_open and a 2 s acquire_timeout are set; every other setting keeps its PoolSettings
// default.
PoolSettings quick(std::size_t max) {
  PoolSettings o;
  o.max_open = max;
  o.acquire_timeout = 2s;
  return o;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(SqlitePool, ReusesAReturnedConnectionAfterTestingIt) {
  Counters c;
  auto pool = make_pool(c, quick(10));
  int first;
  {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    first = (*lease)->id();
    EXPECT_EQ(c.tested, 0);  // a new connection is not tested
    // Only a lease marked healthy can go back to the idle set.
    lease->set_healthy(true);
  }
  auto again = pool->acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->id(), first);
  EXPECT_EQ(c.opened, 1);
  // Reuse runs the test hook once: one open, one test.
  EXPECT_EQ(c.tested, 1);
}

TEST(SqlitePool, ConnectionFailingItsTestIsReplaced) {
  Counters c;
  auto pool = make_pool(c, quick(1));
  {
    auto lease = pool->acquire();
    lease->set_healthy(true);
  }
  c.fail_test = true;
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  // Connection 1 failed its test and was closed, connection 2 was opened in its place, and open
  // stays at 1 within max_open.
  EXPECT_EQ((*lease)->id(), 2);
  EXPECT_EQ(c.closed, 1);
  EXPECT_EQ(pool->stats().open, 1u);
}

TEST(SqlitePool, ALeaseNotMarkedHealthyIsClosedNotReused) {
  Counters c;
  auto pool = make_pool(c, quick(1));
  { auto lease = pool->acquire(); }
  EXPECT_EQ(c.closed, 1);
  EXPECT_EQ(pool->stats().open, 0u);
  auto again = pool->acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->id(), 2);
  // The fresh connection is not tested, so tested stays 0.
  EXPECT_EQ(c.tested, 0);
}

// What a holder left behind is undone on the way back; a connection that cannot be restored is
// closed rather than lent again.
TEST(SqlitePool, AHealthyConnectionIsRestoredOnItsWayBackOrClosed) {
  Counters c;
  auto pool = make_pool(c, quick(1));
  {
    auto lease = pool->acquire();
    lease->set_healthy(true);
  }
  EXPECT_EQ(c.restored, 1);
  EXPECT_EQ(pool->stats().idle, 1u);
  c.fail_restore = true;
  {
    auto lease = pool->acquire();
    EXPECT_EQ((*lease)->id(), 1);
    lease->set_healthy(true);
  }
  EXPECT_EQ(c.restored, 2);
  EXPECT_EQ(c.closed, 1);
  EXPECT_EQ(pool->stats().open, 0u);
  { auto broken = pool->acquire(); }  // not healthy: closed without being restored
  EXPECT_EQ(c.restored, 2);
  // Connection 1 was closed when its restore failed, so the unhealthy lease needed a second open.
  EXPECT_EQ(c.opened, 2);
}

TEST(SqlitePool, FailedOpenGivesItsErrorAndFreesTheSlot) {
  Counters c;
  auto pool = make_pool(c, quick(1));
  c.fail_open = true;
  auto failed = pool->acquire();
  ASSERT_FALSE(failed);
  // The open hook's error text is returned as it is, and its slot is given back, so the next
  // acquire under max_open 1 succeeds.
  EXPECT_EQ(failed.error(), "cannot open");
  c.fail_open = false;
  EXPECT_TRUE(pool->acquire());
}

TEST(SqlitePool, WaitsAtTheLimitAndTimesOut) {
  Counters c;
  auto o = quick(2);
  o.acquire_timeout = 100ms;
  auto pool = make_pool(c, o);
  auto a = pool->acquire();
  auto b = pool->acquire();
  ASSERT_TRUE(a && b);
  auto t0 = std::chrono::steady_clock::now();
  auto third = pool->acquire();
  ASSERT_FALSE(third);
  // With both slots held, the third acquire waits the full acquire_timeout, then fails and is no
  // longer counted as waiting.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_EQ(third.error(), "pool timed out while waiting for an open connection");
  EXPECT_EQ(c.opened, 2);
  EXPECT_EQ(pool->stats().waiting, 0u);
}

TEST(SqlitePool, WaitersAreServedInOrderOfArrival) {
  Counters c;
  auto pool = make_pool(c, quick(1));
  std::optional<FakePool::Lease> held;
  held.emplace(std::move(*pool->acquire()));

  std::mutex mu;
  std::vector<int> order;
  auto waiter = [&](int who) {
    return std::async(std::launch::async, [&, who] {
      auto lease = pool->acquire();
      ASSERT_TRUE(lease);
      lease->set_healthy(true);
      std::lock_guard lock(mu);
      order.push_back(who);
    });
  };
  std::vector<std::future<void>> waiters;
  for (int who = 1; who <= 3; ++who) {
    waiters.push_back(waiter(who));
    // Each waiter starts only after the previous one is counted as waiting, which fixes the
    // arrival order; every waiter marks the single connection healthy, so it is passed along and
    // opened stays 1.
    ASSERT_TRUE(eventually([&] { return pool->stats().waiting == static_cast<std::size_t>(who); }));
  }
  held->set_healthy(true);
  held.reset();
  for (auto& w : waiters) w.get();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(c.opened, 1);
}

TEST(SqlitePool, ReleasedConnectionWakesAWaiter) {
  Counters c;
  auto pool = make_pool(c, quick(1));
  std::optional<FakePool::Lease> held;
  held.emplace(std::move(*pool->acquire()));
  // Runs on another thread and blocks at the limit until the healthy lease below is released.
  auto waiter = std::async(std::launch::async, [&] { return pool->acquire().has_value(); });
  ASSERT_TRUE(eventually([&] { return pool->stats().waiting == 1; }));
  held->set_healthy(true);
  held.reset();
  EXPECT_TRUE(waiter.get());
}

TEST(SqlitePool, IdleConnectionsAreClosedAfterTheIdleTimeout) {
  Counters c;
  auto o = quick(3);
  o.idle_timeout = 50ms;
  auto pool = make_pool(c, o);
  {
    auto a = pool->acquire();
    auto b = pool->acquire();
    a->set_healthy(true);
    b->set_healthy(true);
  }
  // With idle_timeout 50 ms both idle connections close with no call into the pool, so the test
  // polls; the next acquire then opens a third.
  EXPECT_TRUE(eventually([&] { return c.closed == 2; }));
  EXPECT_EQ(pool->stats().open, 0u);
  EXPECT_EQ(pool->stats().idle, 0u);
  EXPECT_TRUE(pool->acquire());  // and new ones open on demand
  EXPECT_EQ(c.opened, 3);
}

TEST(SqlitePool, ConnectionPastItsLifetimeIsNotReused) {
  Counters c;
  auto o = quick(1);
  o.max_lifetime = 30ms;
  auto pool = make_pool(c, o);
  {
    auto lease = pool->acquire();
    lease->set_healthy(true);
    // Held past max_lifetime, so on release it is closed even though marked healthy.
    std::this_thread::sleep_for(40ms);
  }  // too old to go back
  EXPECT_EQ(c.closed, 1);
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ((*lease)->id(), 2);
}

TEST(SqlitePool, DestroyingThePoolRetiresIdleConnections) {
  Counters c;
  std::vector<int> retired;
  FakePool::Hooks hooks;
  hooks.open = [&c]() -> std::expected<FakeConn, std::string> { return FakeConn(++c.opened, &c); };
  hooks.test = [](FakeConn&) { return true; };
  // dispose receives idle connections as one vector; recording their ids and letting the vector go
  // counts each as closed.
  hooks.dispose = [&](std::vector<FakeConn> conns) {
    for (auto& conn : conns) retired.push_back(conn.id());
  };
  auto pool = FakePool::create(std::move(hooks), quick(2));
  std::optional<FakePool::Lease> in_use;
  {
    auto a = pool->acquire();
    a->set_healthy(true);
    in_use.emplace(std::move(*pool->acquire()));
    in_use->set_healthy(true);
  }
  // Dropping the last pool handle retires nothing while a lease is out; the retire runs when that
  // lease returns, and both ids arrive in one batch.
  pool.reset();  // the lease still holds it
  EXPECT_TRUE(retired.empty());
  in_use.reset();
  EXPECT_EQ(retired, (std::vector<int>{1, 2}));
  EXPECT_EQ(c.closed, 2);
}

// Twelve threads make 50 acquisitions each against max_open 4; peak records the most leases held
// at once.
TEST(SqlitePool, ManyThreadsNeverExceedTheLimit) {
  Counters c;
  auto pool = make_pool(c, quick(4));
  std::atomic<int> busy{0}, peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto lease = pool->acquire();
        ASSERT_TRUE(lease);
        lease->set_healthy(true);
        int now = ++busy;
        int p = peak;
        // compare_exchange_weak reloads p on failure, so the loop only ever raises peak and ends
        // once peak is at least now.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::this_thread::yield();
        --busy;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(peak, 4);
  EXPECT_LE(c.opened, 4);
}

}  // namespace
}  // namespace morvik::adapters::sqlite
