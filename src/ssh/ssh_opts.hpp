#pragma once
// Jump-host settings as the page sends them in `sshOpts`.

#include <cstdint>
#include <optional>
#include <string>

namespace morvik::ssh {

struct SshOpts {
  std::string host;
  std::optional<std::string> keyfile;  // present (even empty) selects the key-file login
  std::string password;                // also the key's passphrase when not empty
  std::uint16_t port = 22;
  std::string user;

  bool operator==(const SshOpts&) const = default;
};

}  // namespace morvik::ssh
