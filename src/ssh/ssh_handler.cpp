/*
 * Turns the jump host's public key into algorithm and base64 text, checks it against the
 * known-host record, and keeps a refusal message for every rejection.
 */
#include "ssh/ssh_handler.hpp"

#include <utility>

#include "ssh/handles.hpp"
#include "ssh/known_hosts.hpp"

namespace morvik::ssh {

SshHandler::SshHandler(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port), address_(host_ + ":" + std::to_string(port)) {}

bool SshHandler::check_server_key(ssh_key key) {
  const char* algorithm = ssh_key_type_to_char(ssh_key_type(key));
  char* b64 = nullptr;
  if (!algorithm || ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) {
    refusal_ = "The jump host " + address_ + " presented a key that cannot be read";
    return false;
  }
  // Owns the exported text, so it is freed on each return below.
  SshText owned(b64);
  auto verdict = check_and_record(host_, port_, HostKey{algorithm, owned.get()});
  if (!verdict) {
    refusal_ = verdict.error();
    return false;
  }
  // Any verdict other than changed lets the connection go on.
  if (*verdict == HostKeyVerdict::changed) {
    refusal_ = "The host key of the jump host " + address_ +
               " has changed: it differs from the recorded key, so the connection was refused";
    return false;
  }
  return true;
}

}  // namespace morvik::ssh
