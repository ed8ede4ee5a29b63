#pragma once
// The known-host record: the key each jump host presented the first time this system met it,
// keyed by the address text `host:port` the session connected to. It lives in the local-data
// folder as an OpenSSH known_hosts file (`[host]:port algorithm base64`), is shared by every
// session of the process, and is only ever added to, by replacing the file atomically.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace morvik::ssh {

struct HostKey {
  std::string algorithm;  // e.g. "ssh-ed25519"
  std::string base64;     // the public key's wire encoding, base64
  bool operator==(const HostKey&) const = default;
};

// The record's file inside the local-data folder.
std::filesystem::path known_hosts_path();

enum class HostKeyVerdict { recorded, matches, changed };

// Looks up `address` and records `key` when there is no entry yet, all under one process-wide
// lock so two sessions meeting a new host at once leave one entry. Fails with a message when the
// record cannot be read or written, or when the address cannot be written as an entry.
std::expected<HostKeyVerdict, std::string> check_and_record(const std::string& host, unsigned port, const HostKey& key);

}  // namespace morvik::ssh
