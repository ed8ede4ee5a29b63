// Bulk download through the tunnel against `ssh -L` to the same jump host and target, in the same
// run, rounds interleaved so both see the same machine. Prints both throughputs and their ratio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ssh/jump.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the named environment variable and ends the process with status 2 when it is unset or
// empty.
const char* need(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "%s is not set: start scripts/services/sshd.sh first\n", name);
    std::exit(2);
  }
  return v;
}

int listen_loopback(std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) std::exit(3);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Returns -1, with the socket already closed, when nothing listens on the port. main uses this
// both to fetch a download and to probe whether `ssh -L` has started listening yet.
int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The target: every connection gets `bytes` bytes, then the end of the stream.
class BulkTarget {
 public:
  // The 1 MiB buffer is filled from a generator with the fixed seed 7, so every run serves the
  // same bytes. Accepting starts in the constructor, so port() is valid as soon as construction
  // finishes.
  explicit BulkTarget(std::size_t bytes) : bytes_(bytes), data_(1 << 20) {
    std::mt19937_64 gen(7);
    for (auto& c : data_) c = static_cast<char>(gen());
    fd_ = listen_loopback(&port_);
    // The accept loop ends only when accept4 fails, which the destructor brings about by shutting
    // down the listening socket.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        // One detached thread per connection, so a slow reader on one road does not hold back
        // another connection.
        std::thread([this, c] {
          for (std::size_t sent = 0; sent < bytes_;) {
            // Each send starts at the front of the buffer and asks for at most what is still owed.
            // For 256 MiB that is 256 full-buffer sends if each is taken whole. A partial send
            // makes the next one start from the front again, so only the byte count is exact, not
            // a repeating pattern.
            ssize_t n = ::send(c, data_.data(), std::min(data_.size(), bytes_ - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
          }
          ::shutdown(c, SHUT_WR);
          // Drains the socket until the client closes its side, so this end closes only after the
          // client has finished.
          char b[256];
          while (::recv(c, b, sizeof b, 0) > 0) {
          }
          ::close(c);
        }).detach();
      }
    });
  }
  // Shutting down the listening socket makes the blocked accept4 return an error, so the accept
  // thread returns and join can finish. Closing the socket alone might not wake it.
  ~BulkTarget() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  // Bytes sent to every connection, e.g. 256 << 20 with the default size.
  std::size_t bytes_;
  std::vector<char> data_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Seconds to read the whole download through the local port.
double download(std::uint16_t port, std::size_t expected) {
  int fd = connect_loopback(port);
  if (fd < 0) {
    std::fprintf(stderr, "could not connect to the forwarded port %u\n", port);
    std::exit(4);
  }
  // A 64 KiB read buffer. Only the count of received bytes is kept, not their content.
  std::vector<char> buf(1 << 16);
  std::size_t got = 0;
  // The clock starts after the local connect, so it covers the wait for the first bytes through
  // the tunnel plus the whole transfer.
  auto start = Clock::now();
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  // A stream shorter or longer than expected ends the process with status 5, so a cut-off transfer
  // never counts as a fast round.
  if (got != expected) {
    std::fprintf(stderr, "short download: %zu of %zu bytes\n", got, expected);
    std::exit(5);
  }
  return s;
}

// Sorts its own copy and takes the element at size/2: the true middle for the 7 rounds (index 3),
// the upper middle for an even count. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  using morvik::ssh::SshOpts;
  const std::string host = need("MORVIK_TEST_SSH_HOST");
  const auto ssh_port = static_cast<std::uint16_t>(std::atoi(need("MORVIK_TEST_SSH_PORT")));
  const std::string user = need("MORVIK_TEST_SSH_USER");
  const std::string key = need("MORVIK_TEST_SSH_KEY");
  // Defaults to 256 MiB. A value that strtoul cannot read gives 0.
  const std::size_t mib =
      std::getenv("MORVIK_BENCH_SSH_MIB") ? std::strtoul(std::getenv("MORVIK_BENCH_SSH_MIB"), nullptr, 10) : 256;
  const int rounds = 7;
  const std::size_t bytes = mib << 20;

  // The tunnel's own lines would drown the figures.
  std::fflush(stdout);
  // The real standard output is kept here so that `loud` can put it back after `quiet` has pointed
  // descriptor 1 at /dev/null.
  int saved_stdout = ::dup(STDOUT_FILENO);
  // Flushing first sends anything already buffered to the real output before the descriptor is
  // swapped.
  auto quiet = [] {
    std::fflush(stdout);
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devnull, STDOUT_FILENO);
    ::close(devnull);
  };
  auto loud = [&] {
    std::fflush(stdout);
    ::dup2(saved_stdout, STDOUT_FILENO);
  };

  BulkTarget target(bytes);

  // Ours.
  quiet();
  boost::asio::io_context ctx;
  // Starts as an error, so if the completion handler never stores a result, the check after
  // ctx.run() reports a failure instead of using an empty tunnel.
  std::expected<morvik::ssh::Tunnel, morvik::GeneralError> tunnel = std::unexpected(morvik::GeneralError("not run"));
  boost::asio::co_spawn(
      ctx, morvik::ssh::jump(SshOpts{host, key, "", ssh_port, user}, "127.0.0.1", target.port()),
      [&](std::exception_ptr, std::expected<morvik::ssh::Tunnel, morvik::GeneralError> r) { tunnel = std::move(r); });
  ctx.run();
  loud();
  if (!tunnel) {
    std::fprintf(stderr, "tunnel failed: %s\n", tunnel.error().message.c_str());
    return 1;
  }
  const std::uint16_t ours_port = tunnel->listener.port();

  // OpenSSH's client on a port the system just handed out.
  std::uint16_t openssh_port;
  ::close(listen_loopback(&openssh_port));
  const std::string forward = std::to_string(openssh_port) + ":127.0.0.1:" + std::to_string(target.port());
  const std::string port_text = std::to_string(ssh_port);
  const std::string login = user + "@" + host;
  // The child becomes `ssh` with no remote command (-N), no prompts, no host-key checks or user
  // config, and ExitOnForwardFailure so it exits if it cannot bind the port. 127 is its status if
  // exec fails.
  pid_t ssh = ::fork();
  if (ssh == 0) {
    ::execlp("ssh", "ssh", "-N", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
             "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "ExitOnForwardFailure=yes", "-F",
             "/dev/null", "-i", key.c_str(), "-p", port_text.c_str(), "-L", forward.c_str(), login.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool ready = false;
  // Probes up to 200 times, 25 ms apart (about 5 s), until the forwarded port accepts a
  // connection.
  for (int i = 0; i < 200 && !ready; ++i) {
    int fd = connect_loopback(openssh_port);
    if (fd >= 0) {
      ::close(fd);
      ready = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  if (!ready) {
    std::fprintf(stderr, "ssh -L did not come up\n");
    ::kill(ssh, SIGTERM);
    return 1;
  }

  // One warm-up each (the first channel after a login waits for the jump host), then rounds
  // taken in turn.
  quiet();
  // The warm-ups are timed but thrown away. Output is hidden only while the own tunnel carries
  // data.
  download(ours_port, bytes);
  loud();
  download(openssh_port, bytes);
  std::vector<double> ours, theirs;
  for (int r = 0; r < rounds; ++r) {
    quiet();
    // Rounds alternate own, then ssh, so both roads see the same machine conditions within each
    // round.
    ours.push_back(download(ours_port, bytes));
    loud();
    theirs.push_back(download(openssh_port, bytes));
  }
  ::kill(ssh, SIGTERM);
  ::waitpid(ssh, nullptr, 0);

  // Decimal megabytes: 256 MiB is 268.435456 MB, and dividing by seconds gives MB/s. The best
  // round is the shortest time, hence min_element on the times.
  const double mb = static_cast<double>(bytes) / 1e6;
  const double ours_median = mb / median(ours), theirs_median = mb / median(theirs);
  const double ours_best = mb / *std::min_element(ours.begin(), ours.end());
  const double theirs_best = mb / *std::min_element(theirs.begin(), theirs.end());
  // Median throughput of the own tunnel over that of `ssh -L`. For example, 400 and 480 MB/s give
  // 0.83, which passes the 0.8 mark.
  const double ratio = ours_median / theirs_median;
  std::printf("ssh tunnel bulk download, %zu MiB, %d rounds each, interleaved\n", mib, rounds);
  std::printf("                  median        best\n");
  std::printf("  morvik tunnel : %7.1f MB/s %7.1f MB/s\n", ours_median, ours_best);
  std::printf("  ssh -L        : %7.1f MB/s %7.1f MB/s\n", theirs_median, theirs_best);
  std::printf("  ratio         : %7.2f      %7.2f      (target >= 0.80 on the median) %s\n", ratio,
              ours_best / theirs_best, ratio >= 0.8 ? "ok" : "BELOW TARGET");
  // Output goes back to /dev/null before the tunnel handle is released, so lines printed while it
  // closes stay out of the figures. The pause below gives that closing 100 ms before the process
  // returns.
  quiet();
  tunnel->handle.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
