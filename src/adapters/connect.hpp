#pragma once
// connect_adapter: opens the tunnel first when one is asked for, then the driver's pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "adapters/adapter.hpp"
#include "adapters/adapter_opts.hpp"
#include "base/general_error.hpp"
#include "ssh/jump.hpp"
#include "ssh/ssh_opts.hpp"

namespace morvik::adapters {

// The operations connect_adapter builds on. Production code uses Drivers::real(); tests put
// their own in place to reach every branch without a server.
struct Drivers {
  std::function<awaitable<std::expected<ssh::Tunnel, GeneralError>>(ssh::SshOpts, std::string, std::uint32_t)> jump;
  std::function<awaitable<Result<AdapterEnum>>(AdapterOpts)> mysql;
  std::function<awaitable<Result<AdapterEnum>>(AdapterOpts)> sqlite;

  static const Drivers& real();
};

awaitable<Result<AdapterEnum>> connect_adapter(AdapterOpts opts, std::optional<ssh::SshOpts> ssh,
                                               const Drivers& drivers = Drivers::real());

}  // namespace morvik::adapters
