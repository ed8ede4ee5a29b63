#pragma once
// SshHandler: the session's answer to the jump host's public key. Every other event of the session
// keeps libssh's own handling.

#include <cstdint>
#include <string>

#include <libssh/libssh.h>

namespace morvik::ssh {

class SshHandler {
 public:
  SshHandler(std::string host, std::uint16_t port);

  // `host:port`, what the session connects to and the key of the known-host record.
  const std::string& address() const { return address_; }

  // Accepts a key the record holds for this address, or records the key of an address met for the
  // first time; refuses a key that differs from the recorded one. After a refusal, refusal() says
  // why.
  bool check_server_key(ssh_key key);
  const std::string& refusal() const { return refusal_; }

 private:
  std::string host_;
  std::uint16_t port_;
  std::string address_;
  std::string refusal_;
};

}  // namespace morvik::ssh
