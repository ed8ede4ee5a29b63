#include "ssh/known_hosts.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/folders.hpp"

namespace morvik::ssh {

namespace fs = std::filesystem;

namespace {

std::mutex record_mutex;

std::string errno_text(int err) { return std::strerror(err); }

// The entry's host field. The address text always carries its port, so every entry is written in
// the bracketed form, port 22 included.
std::string entry_marker(const std::string& host, unsigned port) { return "[" + host + "]:" + std::to_string(port); }

// A host that would change the file's structure (a line break, a field separator, a pattern list
// or negation) can't be written as an entry without injecting entries of its own.
bool writable_host(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f || c == ',' || c == '#' || c == '[' || c == ']' || c == '*' || c == '?' || c == '!' ||
        c == '|')
      return false;
  }
  return true;
}

std::optional<HostKey> find_entry(const std::string& content, const std::string& marker) {
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string host, algorithm, key;
    if (!(fields >> host) || host.front() == '#') continue;
    if (host != marker) continue;
    if (!(fields >> algorithm >> key)) continue;
    return HostKey{algorithm, key};
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_record(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::string();
    return std::unexpected("Could not read the known-host record " + path.string() + ": " + errno_text(errno));
  }
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

std::expected<void, std::string> replace_record(const fs::path& path, const std::string& content) {
  const fs::path dir = path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("Could not create " + dir.string() + ": " + ec.message());
  auto replaced = replace_file_atomically(path, content);
  // The entry is in place once the rename is done; a folder that cannot be flushed leaves it
  // there, not lost, so it does not fail the check.
  if (!replaced && replaced.error().step != ReplaceFailure::Step::flush_folder) {
    return std::unexpected("Could not write the known-host record: " + errno_text(replaced.error().error));
  }
  return {};
}

}  // namespace

fs::path known_hosts_path() { return app_folders().local_data / "known_hosts"; }

std::expected<HostKeyVerdict, std::string> check_and_record(const std::string& host, unsigned port,
                                                            const HostKey& key) {
  if (!writable_host(host)) {
    return std::unexpected("The jump host's name \"" + host + "\" cannot be kept in the known-host record");
  }
  const std::string marker = entry_marker(host, port);
  const fs::path path = known_hosts_path();

  std::lock_guard lock(record_mutex);
  auto content = read_record(path);
  if (!content) return std::unexpected(content.error());
  if (auto entry = find_entry(*content, marker)) {
    return *entry == key ? HostKeyVerdict::matches : HostKeyVerdict::changed;
  }
  std::string updated = std::move(*content);
  if (!updated.empty() && updated.back() != '\n') updated.push_back('\n');
  updated += marker + " " + key.algorithm + " " + key.base64 + "\n";
  if (auto w = replace_record(path, updated); !w) return std::unexpected(w.error());
  return HostKeyVerdict::recorded;
}

}  // namespace morvik::ssh
