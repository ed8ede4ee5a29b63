#include "ssh/jump.hpp"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/output.hpp"
#include "ssh/session.hpp"
#include "ssh/tunnel.hpp"

namespace morvik::ssh {

namespace {

std::expected<std::pair<Fd, sockaddr_in>, GeneralError> bind_listener() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(GeneralError(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, read back by getsockname below.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return std::unexpected(GeneralError(std::strerror(errno)));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(GeneralError(std::strerror(errno)));
  }
  return std::pair{std::move(fd), addr};
}

}  // namespace

boost::asio::awaitable<std::expected<Tunnel, GeneralError>> jump(SshOpts opts, std::string target_host,
                                                                 std::uint32_t target_port) {
  // Named first: GCC 12 mishandles temporaries that live across a co_await.
  auto connecting = connect(std::move(opts));
  auto session = co_await std::move(connecting);
  if (!session) co_return std::unexpected(std::move(session.error()));

  auto listener = bind_listener();
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  auto& [fd, addr] = *listener;
  // sin_port is in network byte order.
  const std::uint16_t port = ntohs(addr.sin_port);
  print_out("DEBUG: Local listener bound to port " + std::to_string(port));

  auto handle =
      start_tunnel(TunnelParts{std::move(fd), std::move(target_host), target_port, std::move(*session), addr});
  // The listener and session were moved into the parts, so a failure here releases them with it.
  if (!handle) co_return std::unexpected(GeneralError(std::move(handle.error())));
  co_return Tunnel{boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), std::move(*handle)};
}

}  // namespace morvik::ssh
