#pragma once
// Blocking library calls (a MariaDB query, an SQLite step loop, a credential-store lookup) run on
// their own pool so a query that takes minutes never starves the tasks of other commands. Threads
// are started on demand up to a limit and leave after a while idle, like an async runtime's
// spawn-blocking pool.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/suspend.hpp"

namespace morvik {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  ~BlockingPool();  // waits for running jobs; queued jobs still run
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::move_only_function<void()> job);

 private:
  void worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t max_threads_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The process-wide pool for blocking work.
BlockingPool& blocking_pool();

// Jobs that must run one at a time and in the order they were posted (the file service's calls of
// one page, which the page may send without waiting for each answer), on the blocking pool.
// Any thread. The destructor waits until every job posted so far has run.
class BlockingLane {
 public:
  BlockingLane() = default;
  ~BlockingLane();
  BlockingLane(const BlockingLane&) = delete;
  BlockingLane& operator=(const BlockingLane&) = delete;

  void post(std::move_only_function<void()> job);

 private:
  void drain();

  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool running_ = false;  // a pool thread is draining the queue
};

// Runs `f` on the blocking pool and resumes the calling coroutine on its own executor with the
// result. Exceptions from `f` are rethrown in the coroutine.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
  };
  Outcome done = co_await suspend_until<Outcome>([&f](std::move_only_function<void(Outcome)> deliver) {
    blocking_pool().post([&f, deliver = std::move(deliver)]() mutable {
      Outcome outcome;
      try {
        outcome.value.emplace(f());
      } catch (...) {
        outcome.error = std::current_exception();
      }
      deliver(std::move(outcome));
    });
  });
  if (done.error) std::rethrow_exception(done.error);
  co_return std::move(*done.value);
}

}  // namespace morvik
