#pragma once
// The lease rule both connection pools share: a pooled connection on loan goes back to its pool
// when the lease is destroyed, as broken (closed, its slot freed for a fresh one) unless the
// holder marked it healthy. So a failure nobody classified (an exception half-way through a
// result) never hands a confused connection to the next query.
//
// A healthy connection goes back only once its pool has restored it to the state it was lent in
// (no transaction left open, nothing of the holder's session left behind); one that cannot be
// restored is closed instead. This happens on the way back, so no holder can skip it, and on the
// thread that gives the lease back: that thread must be allowed to block.

#include <memory>
#include <optional>
#include <utility>

namespace morvik::adapters {

// `Pool` restores a connection with restore(Conn&) -> bool (true: fit to be lent again) and takes
// a returned entry with release(Entry, bool healthy); `Entry` holds the connection as its member
// `conn`, with whatever the pool keeps beside it.
template <class Pool, class Entry>
class PoolLease {
 public:
  PoolLease(std::shared_ptr<Pool> pool, Entry entry) : pool_(std::move(pool)), entry_(std::move(entry)) {}
  PoolLease(PoolLease&& o) noexcept
      : pool_(std::move(o.pool_)), entry_(std::exchange(o.entry_, std::nullopt)), healthy_(o.healthy_) {}
  PoolLease& operator=(PoolLease&& o) noexcept {
    if (this != &o) {
      give_back();
      pool_ = std::move(o.pool_);
      entry_ = std::exchange(o.entry_, std::nullopt);
      healthy_ = o.healthy_;
    }
    return *this;
  }
  PoolLease(const PoolLease&) = delete;
  PoolLease& operator=(const PoolLease&) = delete;
  ~PoolLease() { give_back(); }

  auto& operator*() { return entry_->conn; }
  auto* operator->() { return &entry_->conn; }
  const Entry& entry() const { return *entry_; }

  void set_healthy(bool healthy) { healthy_ = healthy; }

 private:
  void give_back() {
    if (pool_ && entry_) {
      const bool healthy = healthy_ && pool_->restore(entry_->conn);
      pool_->release(std::move(*entry_), healthy);
    }
    entry_.reset();
    pool_.reset();
  }

  std::shared_ptr<Pool> pool_;
  std::optional<Entry> entry_;
  bool healthy_ = false;
};

}  // namespace morvik::adapters
