#pragma once
// A connection pool for blocking connections. It knows nothing of SQLite: the connection type
// and how one is opened, tested and retired come from outside, so the pool's rules (limit,
// first-come-first-served waiting, idle and lifetime expiry, testing before reuse) are tested
// with stand-in connections.
//
// acquire() blocks the calling thread; callers are worker threads, never the command tasks.
// A lease gives its connection back when destroyed (adapters/pool_lease.hpp): a healthy one is
// restored and goes back to the idle set unless it has outlived its lifetime; any other is closed
// and its slot freed. The pool lives while the adapter or any lease holds it; destroying it hands the idle
// connections to the disposer.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/pool_lease.hpp"

namespace morvik::adapters::sqlite {

inline constexpr std::string_view pool_timed_out_message = "pool timed out while waiting for an open connection";

struct PoolSettings {
  std::size_t max_open = 10;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  bool test_before_acquire = true;
};

template <class Conn>
class Pool : public std::enable_shared_from_this<Pool<Conn>> {
  struct Private {};

 public:
  using Clock = std::chrono::steady_clock;

 private:
  struct Entry {
    Conn conn;
    Clock::time_point created;
    Clock::time_point idle_since;
  };

 public:
  struct Hooks {
    std::function<std::expected<Conn, std::string>()> open;
    // True when an idle connection is still fit to be handed out.
    std::function<bool(Conn&)> test;
    // Brings a healthy connection that comes back to the state it was lent in; false when it
    // cannot, and it is closed instead. Runs on the returning thread, no lock of the pool held.
    // When empty every healthy connection goes back as it is.
    std::function<bool(Conn&)> restore;
    // Takes the idle connections when the pool goes away (so closing can happen elsewhere);
    // when empty they are destroyed in place.
    std::function<void(std::vector<Conn>)> dispose;
  };

  struct Stats {
    std::size_t open = 0;  // connections in use, idle or being opened
    std::size_t idle = 0;
    std::size_t waiting = 0;
  };

  using Lease = PoolLease<Pool, Entry>;

  static std::shared_ptr<Pool> create(Hooks hooks, PoolSettings settings) {
    auto pool = std::make_shared<Pool>(Private{}, std::move(hooks), settings);
    pool->reaper_ = std::thread([p = pool.get()] { p->reap_loop(); });
    return pool;
  }

  Pool(Private, Hooks hooks, PoolSettings settings) : hooks_(std::move(hooks)), settings_(settings) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ~Pool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    reaper_cv_.notify_all();
    if (reaper_.joinable()) reaper_.join();
    std::vector<Conn> conns;
    conns.reserve(idle_.size());
    for (auto& e : idle_) conns.push_back(std::move(e.conn));
    idle_.clear();
    if (hooks_.dispose && !conns.empty()) hooks_.dispose(std::move(conns));
  }

  // Waits, in order of arrival, for a free connection: an idle one (tested first), or a new one
  // while fewer than the maximum are open. Fails with the open error or after the timeout.
  std::expected<Lease, std::string> acquire() {
    std::unique_lock lock(mu_);
    const auto deadline = Clock::now() + settings_.acquire_timeout;
    const auto ticket = next_ticket_++;
    waiters_.push_back(ticket);
    for (;;) {
      if (waiters_.front() == ticket) {
        if (!idle_.empty()) {
          Entry e = std::move(idle_.back());  // the most recently used: its cache is warm
          idle_.pop_back();
          leave_queue();
          lock.unlock();
          return checkout(std::move(e));
        }
        if (size_ < settings_.max_open) {
          ++size_;
          leave_queue();
          lock.unlock();
          return open_in_slot();
        }
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
        bool can_go = waiters_.front() == ticket && (!idle_.empty() || size_ < settings_.max_open);
        if (!can_go) {
          waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
          cv_.notify_all();  // the next in line may now be at the front
          return std::unexpected(std::string(pool_timed_out_message));
        }
      }
    }
  }

  Stats stats() const {
    std::lock_guard lock(mu_);
    return {size_, idle_.size(), waiters_.size()};
  }

 private:
  friend Lease;

  bool expired(const Entry& e, Clock::time_point now) const {
    return now - e.created >= settings_.max_lifetime || now - e.idle_since >= settings_.idle_timeout;
  }

  bool restore(Conn& conn) { return !hooks_.restore || hooks_.restore(conn); }

  void leave_queue() {
    waiters_.pop_front();
    cv_.notify_all();
  }

  // Runs unlocked; the entry's slot stays counted.
  std::expected<Lease, std::string> checkout(Entry e) {
    if (!expired(e, Clock::now()) && (!settings_.test_before_acquire || hooks_.test(e.conn))) {
      return Lease(this->shared_from_this(), std::move(e));
    }
    { Entry dropped = std::move(e); }  // closed here, on the acquiring thread
    return open_in_slot();
  }

  // Opens a connection in a slot already counted in size_; gives the slot back on failure.
  std::expected<Lease, std::string> open_in_slot() {
    auto conn = hooks_.open();
    if (!conn) {
      std::lock_guard lock(mu_);
      --size_;
      cv_.notify_all();
      return std::unexpected(std::move(conn.error()));
    }
    auto now = Clock::now();
    return Lease(this->shared_from_this(), Entry{std::move(*conn), now, now});
  }

  void release(Entry e, bool healthy) {
    auto now = Clock::now();
    std::unique_lock lock(mu_);
    if (!healthy || now - e.created >= settings_.max_lifetime) {
      --size_;
      cv_.notify_all();
      lock.unlock();
      return;  // `e` closes here
    }
    e.idle_since = now;
    idle_.push_back(std::move(e));
    cv_.notify_all();
    reaper_cv_.notify_all();
  }

  // Closes idle connections that have been idle or alive too long, sleeping until the next one
  // is due.
  void reap_loop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      auto now = Clock::now();
      std::vector<Entry> due;
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (expired(*it, now)) {
          due.push_back(std::move(*it));
          it = idle_.erase(it);
        } else {
          ++it;
        }
      }
      if (!due.empty()) {
        size_ -= due.size();
        cv_.notify_all();
        lock.unlock();
        due.clear();
        lock.lock();
        continue;
      }
      if (idle_.empty()) {
        reaper_cv_.wait(lock);
        continue;
      }
      auto next = Clock::time_point::max();
      for (const auto& e : idle_) {
        next = std::min({next, e.created + settings_.max_lifetime, e.idle_since + settings_.idle_timeout});
      }
      reaper_cv_.wait_until(lock, next);
    }
  }

  Hooks hooks_;
  const PoolSettings settings_;

  mutable std::mutex mu_;
  std::condition_variable cv_;         // waiters: a connection or a slot came free
  std::condition_variable reaper_cv_;  // the idle list changed, or the pool is stopping
  std::deque<Entry> idle_;
  std::deque<std::uint64_t> waiters_;  // tickets in order of arrival
  std::uint64_t next_ticket_ = 0;
  std::size_t size_ = 0;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace morvik::adapters::sqlite
