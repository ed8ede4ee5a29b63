#pragma once
// Suspending a coroutine until a callback from any thread resumes it: the one bridge between
// work that finishes elsewhere (a blocking-pool thread, a pool handing over a connection) and the
// coroutine waiting for it.

#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvik {

// Hands `reg` a callback and suspends the calling coroutine until that callback is called (from
// any thread, exactly once); resumes on the coroutine's own executor with the value passed.
template <class T, class Register>
boost::asio::awaitable<T> suspend_until(Register reg) {
  std::optional<T> out;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        reg(std::move_only_function<void(T)>([&out, h = std::move(handler), w = std::move(work)](T value) mutable {
          out.emplace(std::move(value));
          auto ex = w.get_executor();
          boost::asio::post(ex, std::move(h));
        }));
      },
      boost::asio::use_awaitable);
  co_return std::move(*out);
}

}  // namespace morvik
