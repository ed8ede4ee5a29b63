#pragma once
// ssh::jump: logs in to the jump host, starts a local listener on 127.0.0.1 whose connections are
// forwarded to the target, and returns the listener's address with the tunnel's handle.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/general_error.hpp"
#include "ssh/ssh_opts.hpp"

namespace morvik::ssh {

struct Tunnel {
  boost::asio::ip::tcp::endpoint listener;
  std::shared_ptr<void> handle;  // the tunnel closes when the last copy of this is released
};

boost::asio::awaitable<std::expected<Tunnel, GeneralError>> jump(SshOpts opts, std::string target_host,
                                                                 std::uint32_t target_port);

}  // namespace morvik::ssh
