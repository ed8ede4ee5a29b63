/*
 * Opens the optional SSH tunnel, then the driver's connection, and ties the tunnel's lifetime to
 * the adapter.
 */
#include "adapters/connect.hpp"

namespace morvik::adapters {

awaitable<Result<AdapterEnum>> connect_adapter(AdapterOpts opts, std::optional<ssh::SshOpts> ssh,
                                               const Drivers& drivers) {
  std::shared_ptr<void> tunnel;
  // The tunnel comes first, whatever the driver.
  if (ssh) {
    auto jumped = co_await drivers.jump(std::move(*ssh), opts.host, opts.port);
    if (!jumped) co_return fail(AppError::from(std::move(jumped.error())));
    // The driver then connects to the tunnel's local listener instead of the remote host.
    opts.host = "127.0.0.1";
    opts.port = jumped->listener.port();
    tunnel = std::move(jumped->handle);
  }

  bool mysql = opts.driver == DriverType::MySQL;
  // This check runs after the tunnel opens, so an unknown driver still opens and drops a tunnel.
  if (!mysql && opts.driver != DriverType::SQLite) {
    co_return fail(AppError::from("Unable to connect: unknown driver!"));
  }
  // (GCC 12 miscompiles co_await inside a conditional expression.)
  std::optional<Result<AdapterEnum>> adapter;
  if (mysql) {
    adapter.emplace(co_await drivers.mysql(std::move(opts)));
  } else {
    adapter.emplace(co_await drivers.sqlite(std::move(opts)));
  }
  // Only a connected adapter keeps the tunnel; on failure it is released when the coroutine ends.
  if (*adapter) (*adapter)->keep_alive(std::move(tunnel));
  co_return std::move(*adapter);
}

}  // namespace morvik::adapters
