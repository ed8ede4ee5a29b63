#pragma once
// ssh::connect: the logged-in session to the jump host.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "base/general_error.hpp"
#include "ssh/handles.hpp"
#include "ssh/ssh_opts.hpp"

namespace morvik::ssh {

// Connects to `host:port`, checks the host key against the known-host record and logs in by key
// file or password. The blocking libssh calls run on the blocking pool, never on the caller's
// thread. The session comes back in blocking mode and is used by one thread at a time.
boost::asio::awaitable<std::expected<Session, GeneralError>> connect(SshOpts opts);

// The same, run on the calling thread.
std::expected<Session, GeneralError> connect_blocking(const SshOpts& opts);

}  // namespace morvik::ssh
