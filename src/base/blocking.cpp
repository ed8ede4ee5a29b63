#include "base/blocking.hpp"

#include <chrono>
#include <thread>

namespace morvik {

namespace {

constexpr auto idle_timeout = std::chrono::seconds(30);

using Jobs = std::deque<std::move_only_function<void()>>;

// Takes the first queued job and runs it with the lock let go; its captures are released before
// the lock is taken again.
void run_front(std::unique_lock<std::mutex>& lock, Jobs& jobs) {
  auto job = std::move(jobs.front());
  jobs.pop_front();
  lock.unlock();
  job();
  job = nullptr;
  lock.lock();
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::post(std::move_only_function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  // Idle threads that were notified but have not woken yet still count as idle: compare with
  // the queued jobs, or a burst of jobs would queue behind a few threads.
  if (idle_ >= jobs_.size()) {
    cv_.notify_one();
  } else if (threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  }
}

void BlockingPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      run_front(lock, jobs_);
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = cv_.wait_for(lock, idle_timeout, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (!woke) break;
  }
  --threads_;
  done_cv_.notify_all();
}

BlockingLane::~BlockingLane() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] { return !running_; });
}

void BlockingLane::post(std::move_only_function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  if (running_) return;
  running_ = true;
  blocking_pool().post([this] { drain(); });
}

void BlockingLane::drain() {
  std::unique_lock lock(mu_);
  while (!jobs_.empty()) run_front(lock, jobs_);
  running_ = false;
  // Notified under the lock: the destructor may free the lane as soon as it sees the flag.
  idle_cv_.notify_all();
}

BlockingPool& blocking_pool() {
  // Sized for the pools above it: up to 100 MySQL and 10 SQLite connections busy at once, plus slack.
  static BlockingPool pool(128);
  return pool;
}

}  // namespace morvik
