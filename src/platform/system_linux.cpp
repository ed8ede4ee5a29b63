/*
 * Answers the platform queries on Linux: the login name comes from the password database for the
 * real user id, and random bytes come from getrandom.
 */
#include "platform/system.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

namespace morvik::platform {

std::optional<std::string> login_name() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, and the buffer then starts at 4096 bytes.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd pw{};
    passwd* result = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    // On ERANGE the buffer doubles (4096, 8192, …) while it is below 1 MiB; past that, ERANGE
    // gives nullopt.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || pw.pw_name == nullptr) return std::nullopt;
    return std::string(pw.pw_name);
  }
}

std::expected<void, std::string> secure_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop resumes at `done`
    // until the span is full. An empty span returns at once.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("secure random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace morvik::platform
