/*
 * Each call runs the task alone on a new io_context until it finishes, then rethrows what the
 * coroutine threw or returns its value.
 */
#pragma once
// Drives coroutines to completion from a plain test body.

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace morvik::test {

template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  boost::asio::io_context ctx;
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(
      ctx, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) { error = e; });
  ctx.run();
  // This must come first, since out stays empty when the task threw.
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace morvik::test
