#include "ssh/jump.hpp"

namespace morvik::ssh {

boost::asio::awaitable<std::expected<Tunnel, GeneralError>> jump(SshOpts, std::string, std::uint32_t) {
  co_return std::unexpected(GeneralError("SSH tunnels are not available in this build"));
}

}  // namespace morvik::ssh
