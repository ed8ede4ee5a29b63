#pragma once
// A connection pool as a small state machine, independent of what a connection is: the MySQL
// adapter instantiates it with a Connector/C handle, the tests with a fake.
//
// Every connection that exists or is being opened counts against the limit. A request takes the
// most recently returned idle connection, else opens a new one while under the limit, else
// waits in line. A lease gives its connection back when destroyed (adapters/pool_lease.hpp): a
// healthy one is restored and goes to the next in line or to the idle set; any other is handed
// to the disposer, and its slot to the next in line, which then opens a fresh one. Closing is
// graceful: from then on nothing more is handed out and the waiting requests fail; shut_down()
// completes once every lease has come back and yields the idle connections for the caller to
// close.

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "adapters/pool_lease.hpp"
#include "base/suspend.hpp"

namespace morvik::adapters::mysql {

template <class Conn, class Error>
class Pool : public std::enable_shared_from_this<Pool<Conn, Error>> {
 public:
  using Clock = std::chrono::steady_clock;
  struct Hooks {
    std::function<boost::asio::awaitable<std::expected<Conn, Error>>()> open;
    // Receives connections that must be closed: broken ones, and the idle ones of a pool that is
    // destroyed without a shut_down. May be called on any thread, with no lock of the pool held.
    std::function<void(std::vector<Conn>)> dispose;
    // Brings a healthy connection that comes back to the state of a fresh one; false when it
    // cannot, and it is disposed of instead. Runs on the thread that gives the lease back, with no
    // lock of the pool held. When empty every healthy connection goes back as it is.
    std::function<bool(Conn&)> restore;
  };

  struct Stats {
    std::size_t open = 0;  // connections that exist or are being opened
    std::size_t idle = 0;
    std::size_t leased = 0;  // handed out or being opened for a request
    std::size_t waiting = 0;
    bool closed = false;
  };

  // A connection on loan, with how long it lay idle in the pool before (zero when newly opened).
  struct Leased {
    Conn conn;
    Clock::duration idle_for{};
  };
  using Lease = PoolLease<Pool, Leased>;

  static std::shared_ptr<Pool> create(std::size_t max_open, Hooks hooks, Error closed_error) {
    return std::shared_ptr<Pool>(new Pool(max_open, std::move(hooks), std::move(closed_error)));
  }

  ~Pool() {
    std::vector<Conn> rest;
    rest.reserve(idle_.size());
    for (auto& i : idle_) rest.push_back(std::move(i.conn));
    idle_.clear();
    if (!rest.empty() && hooks_.dispose) hooks_.dispose(std::move(rest));
  }

  boost::asio::awaitable<std::expected<Lease, Error>> acquire() {
    // (The result is built in a named local: GCC 12 destroys a converted temporary in co_return
    // twice.)
    std::expected<Lease, Error> out = std::unexpected(closed_error_);
    auto self = this->shared_from_this();
    Grant grant;
    {
      std::unique_lock lock(mu_);
      grant = take_locked();
    }
    if (std::holds_alternative<Wait>(grant)) {
      grant = co_await suspend_until<Grant>([&](std::move_only_function<void(Grant)> deliver) {
        std::unique_lock lock(mu_);
        Grant now = take_locked();
        if (std::holds_alternative<Wait>(now)) {
          waiters_.push_back(std::move(deliver));
          return;
        }
        lock.unlock();
        deliver(std::move(now));
      });
    }
    if (auto* idle = std::get_if<Idle>(&grant)) {
      out.emplace(Lease(self, Leased{std::move(idle->conn), Clock::now() - idle->since}));
      co_return out;
    }
    if (std::holds_alternative<Closed>(grant)) co_return out;
    // A slot to open a connection in.
    auto opened = co_await hooks_.open();
    if (!opened) {
      free_slot();
      out = std::unexpected(std::move(opened.error()));
      co_return out;
    }
    out.emplace(Lease(self, Leased{std::move(*opened), Clock::duration::zero()}));
    co_return out;
  }

  // Closes the pool; completes when every lease has come back, yielding the idle connections.
  boost::asio::awaitable<std::vector<Conn>> shut_down() {
    auto self = this->shared_from_this();
    std::deque<std::move_only_function<void(Grant)>> refused;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      refused.swap(waiters_);
    }
    for (auto& w : refused) w(Closed{});
    co_await suspend_until<bool>([&](std::move_only_function<void(bool)> done) {
      std::unique_lock lock(mu_);
      if (leased_ > 0) {
        drained_.push_back(std::move(done));
        return;
      }
      lock.unlock();
      done(true);
    });
    std::vector<Conn> rest;
    {
      std::lock_guard lock(mu_);
      rest.reserve(idle_.size());
      for (auto& i : idle_) rest.push_back(std::move(i.conn));
      open_ -= idle_.size();
      idle_.clear();
    }
    co_return rest;
  }

  Stats stats() const {
    std::lock_guard lock(mu_);
    return {open_, idle_.size(), leased_, waiters_.size(), closed_};
  }

 private:
  struct Idle {
    Conn conn;
    Clock::time_point since;
  };
  struct Slot {};
  struct Wait {};
  struct Closed {};
  using Grant = std::variant<Wait, Idle, Slot, Closed>;

  friend Lease;

  Pool(std::size_t max_open, Hooks hooks, Error closed_error)
      : max_open_(max_open), hooks_(std::move(hooks)), closed_error_(std::move(closed_error)) {}

  Grant take_locked() {
    if (closed_) return Closed{};
    if (!idle_.empty()) {
      Idle i = std::move(idle_.back());
      idle_.pop_back();
      ++leased_;
      return i;
    }
    if (open_ < max_open_ && waiters_.empty()) {
      ++open_;
      ++leased_;
      return Slot{};
    }
    return Wait{};
  }

  bool restore(Conn& conn) { return !hooks_.restore || hooks_.restore(conn); }

  void release(Leased leased, bool healthy) {
    Conn& conn = leased.conn;
    std::optional<Conn> broken;
    std::move_only_function<void(Grant)> next;
    Grant grant;
    std::vector<std::move_only_function<void(bool)>> drained;
    {
      std::lock_guard lock(mu_);
      if (healthy && !waiters_.empty()) {
        grant = Idle{std::move(conn), Clock::now()};  // passes straight on, still leased
        next = std::move(waiters_.front());
        waiters_.pop_front();
      } else if (healthy) {
        idle_.push_back({std::move(conn), Clock::now()});
        --leased_;
      } else {
        broken.emplace(std::move(conn));
        --open_;
        --leased_;
        next = hand_slot_locked(grant);
      }
      if (closed_ && leased_ == 0) drained.swap(drained_);
    }
    if (broken && hooks_.dispose) {
      std::vector<Conn> v;
      v.push_back(std::move(*broken));
      hooks_.dispose(std::move(v));
    }
    if (next) next(std::move(grant));
    for (auto& d : drained) d(true);
  }

  // An opening that failed gives its slot back.
  void free_slot() {
    std::move_only_function<void(Grant)> next;
    Grant grant;
    std::vector<std::move_only_function<void(bool)>> drained;
    {
      std::lock_guard lock(mu_);
      --open_;
      --leased_;
      next = hand_slot_locked(grant);
      if (closed_ && leased_ == 0) drained.swap(drained_);
    }
    if (next) next(std::move(grant));
    for (auto& d : drained) d(true);
  }

  // A freed slot goes to the first in line, who then opens a connection in it.
  std::move_only_function<void(Grant)> hand_slot_locked(Grant& grant) {
    if (waiters_.empty() || closed_) return {};
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    ++open_;
    ++leased_;
    grant = Slot{};
    return next;
  }

  const std::size_t max_open_;
  Hooks hooks_;
  const Error closed_error_;

  mutable std::mutex mu_;
  std::vector<Idle> idle_;  // most recently returned last
  std::size_t open_ = 0;
  std::size_t leased_ = 0;
  std::deque<std::move_only_function<void(Grant)>> waiters_;
  std::vector<std::move_only_function<void(bool)>> drained_;
  bool closed_ = false;
};

}  // namespace morvik::adapters::mysql
