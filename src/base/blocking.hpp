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

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// Runs `f` on the blocking pool and resumes the calling coroutine on its own executor with the
// result. Exceptions from `f` are rethrown in the coroutine.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  std::optional<R> out;
  std::exception_ptr error;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        blocking_pool().post([&, h = std::move(handler), w = std::move(work)]() mutable {
          try {
            out.emplace(f());
          } catch (...) {
            error = std::current_exception();
          }
          auto ex = w.get_executor();
          boost::asio::post(ex, std::move(h));
        });
      },
      boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  co_return std::move(*out);
}

}  // namespace morvik
