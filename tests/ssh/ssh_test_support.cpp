/*
 * Supports the SSH tests with several helpers: reading the test jump hosts from environment
 * variables, pointing XDG_DATA_HOME at a temporary folder, and capturing stdout and stderr by
 * swapping their descriptors onto temporary files. It also provides blocking loopback socket
 * helpers and Target, a threaded local TCP server. Target's acceptor thread polls its listener and
 * starts one worker thread per connection running serve. The worker's first byte picks echo or
 * bulk mode. In bulk mode, generate and Sha256 let a client check both directions independently:
 * the server hashes the upload and streams a download that the client can regenerate from the same
 * seed. The /proc scans at the end count descriptors and find sessions by their local port.
 */
#include "ssh_test_support.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace morvik::ssh::testing {

namespace fs = std::filesystem;

namespace {

// An unset or empty variable counts as missing. Only the first missing name is kept, because a
// non-empty *missing is never overwritten.
std::string env_text(const char* name, std::string* missing) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    if (missing && missing->empty()) *missing = name;
    return {};
  }
  return v;
}

}  // namespace

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Every variable is read even after one is found missing, so `missing` ends up naming the first
// absent one in this order. The ports are parsed only when all variables are present.
std::optional<SshEnv> ssh_env(std::string* missing) {
  std::string miss;
  SshEnv e;
  e.host = env_text("MORVIK_TEST_SSH_HOST", &miss);
  std::string port = env_text("MORVIK_TEST_SSH_PORT", &miss);
  std::string nofwd = env_text("MORVIK_TEST_SSH_NOFWD_PORT", &miss);
  e.user = env_text("MORVIK_TEST_SSH_USER", &miss);
  e.password = env_text("MORVIK_TEST_SSH_PASSWORD", &miss);
  e.key = env_text("MORVIK_TEST_SSH_KEY", &miss);
  e.key_encrypted = env_text("MORVIK_TEST_SSH_KEY_ENCRYPTED", &miss);
  e.passphrase = env_text("MORVIK_TEST_SSH_KEY_PASSPHRASE", &miss);
  e.key_unknown = env_text("MORVIK_TEST_SSH_KEY_UNKNOWN", &miss);
  e.log = env_text("MORVIK_TEST_SSH_LOG", &miss);
  e.host_key = env_text("MORVIK_TEST_SSH_HOST_KEY", &miss);
  e.nofwd_host_key = env_text("MORVIK_TEST_SSH_NOFWD_HOST_KEY", &miss);
  if (!miss.empty()) {
    if (missing) *missing = miss;
    return std::nullopt;
  }
  e.port = static_cast<std::uint16_t>(std::stoul(port));
  e.nofwd_port = static_cast<std::uint16_t>(std::stoul(nofwd));
  return e;
}

// setenv overwrites any existing value. The destructor removes the variable rather than restoring
// an earlier value.
TempDataHome::TempDataHome() { ::setenv("XDG_DATA_HOME", dir_.c_str(), 1); }

TempDataHome::~TempDataHome() { ::unsetenv("XDG_DATA_HOME"); }

fs::path TempDataHome::record() const { return dir_ / "io.quillbrook.morvik" / "known_hosts"; }

// The file is read in binary mode in one piece. A file that cannot be opened yields an empty
// string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// All C streams are flushed first, so text buffered before capture goes to the old destination.
// dup keeps the original descriptor, and dup2 then points the descriptor at a temporary file.
struct Redirect {
  int saved = -1;
  std::FILE* file = nullptr;
  int target;
  explicit Redirect(int fd) : target(fd) {
    std::fflush(nullptr);
    file = std::tmpfile();
    saved = ::dup(fd);
    ::dup2(::fileno(file), fd);
  }
  // Flushing again pushes buffered captured text into the temporary file before the original
  // descriptor is put back. The file is then rewound and read whole.
  std::string finish() {
    std::fflush(nullptr);
    ::dup2(saved, target);
    ::close(saved);
    std::string text;
    std::rewind(file);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    std::fclose(file);
    return text;
  }
};

// These pointers link the OutputCapture constructor to stop(). They are per thread, so each thread
// has its own pair.
thread_local Redirect* active_out = nullptr;
thread_local Redirect* active_err = nullptr;

}  // namespace

OutputCapture::OutputCapture() {
  active_out = new Redirect(STDOUT_FILENO);
  active_err = new Redirect(STDERR_FILENO);
}

void OutputCapture::stop() {
  // The running_ flag makes stop run only once, so the destructor does nothing after an explicit
  // stop.
  if (!running_) return;
  running_ = false;
  // stderr is restored before stdout, the reverse of the order in which they were redirected.
  err_ = active_err->finish();
  out_ = active_out->finish();
  delete active_err;
  delete active_out;
  active_err = active_out = nullptr;
  // Show what was captured, so a failing test still has its lines.
  std::fwrite(out_.data(), 1, out_.size(), stdout);
  std::fwrite(err_.data(), 1, err_.size(), stderr);
  std::fflush(nullptr);
}

OutputCapture::~OutputCapture() { stop(); }

// Counts non-overlapping matches, because each search resumes after the previous match. For
// example, "aaaa" with needle "aa" gives 2.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

namespace {

int connect_loopback(std::uint16_t port, const char* ip = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// When the connection fails, only a non-fatal expectation is recorded. The object still exists
// with fd_ at -1.
Client::Client(std::uint16_t port) : fd_(connect_loopback(port)) {
  EXPECT_GE(fd_, 0) << "could not connect to 127.0.0.1:" << port << ": " << std::strerror(errno);
}

// The moved-from client is left at -1, so its destructor does not close the descriptor now owned
// here.
Client::Client(Client&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

// MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE in the
// test process. The loop continues after partial writes and retries on EINTR.
void Client::send_all(const void* data, std::size_t n) {
  auto p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      ADD_FAILURE() << "send failed: " << std::strerror(errno);
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Stops early at end of stream or on an error, then shrinks the string to the bytes actually
// received.
std::string Client::recv_n(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

std::string Client::recv_to_eof() {
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

// Half-closes the socket: the peer sees end of stream while this side can still read its answer.
void Client::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

// A poll timeout returns false. Otherwise one byte is read without blocking. A result of 0 means
// end of stream, and any error other than EAGAIN counts as a reset. If a data byte arrives
// instead, it is consumed and the result is false.
bool Client::sees_end(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  ssize_t r = ::recv(fd_, &c, 1, MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN);
}

// Only ECONNREFUSED counts as refused. A successful connection is closed at once and reported as
// not refusing.
bool port_refuses(std::uint16_t port, const char* ip) {
  int fd = connect_loopback(port, ip);
  if (fd < 0) return errno == ECONNREFUSED;
  ::close(fd);
  return false;
}

// Checks every 10 ms and once more after the deadline, so a zero wait still performs one check.
bool becomes_refused(std::uint16_t port, std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (port_refuses(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return port_refuses(port);
}

namespace {
// Produces a word that depends only on the seed and the word index, so any word can be computed
// without those before it.
std::uint64_t stream_word(std::uint64_t seed, std::uint64_t index) {
  std::uint64_t z = seed + (index + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
}  // namespace

// Byte number pos is byte pos % 8 of word pos / 8, taken lowest byte first. For example, offset 5
// with n 12 works out as follows: the first loop writes bytes 5 to 7 from word 0, the middle loop
// copies word 1 whole for bytes 8 to 15, and the last loop writes byte 16 from word 2.
void generate(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t n) {
  // splitmix64 over the word index: any offset can be produced without the bytes before it.
  std::size_t i = 0;
  while (i < n && (offset + i) % 8 != 0) {
    std::uint64_t pos = offset + i;
    out[i++] = static_cast<char>(stream_word(seed, pos / 8) >> ((pos % 8) * 8));
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = stream_word(seed, (offset + i) / 8);
    std::memcpy(out + i, &w, 8);
  }
  for (; i < n; ++i) {
    std::uint64_t pos = offset + i;
    out[i] = static_cast<char>(stream_word(seed, pos / 8) >> ((pos % 8) * 8));
  }
}

// ctx_ is stored as void* and cast back to EVP_MD_CTX* in each method, so the header does not need
// OpenSSL's declarations.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(const void* data, std::size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n); }
// Returns the raw 32-byte digest, not hex, the same form serve sends in bulk mode.
std::string Sha256::final() {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256(const std::string& data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.final();
}

namespace {

// Returns false when the stream ends or fails before all n bytes arrive, so callers drop the
// connection.
bool read_exact(int fd, void* out, std::size_t n) {
  auto p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t n) {
  auto p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// The zeroed port asks the system for a free loopback port, and getsockname reads back the one
// chosen.
Target::Target() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener_, 128);
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Polling with a 50 ms timeout lets the loop notice stopping_ within about that time. This is
  // what allows stop_listening to join the thread.
  acceptor_ = std::thread([this] {
    for (;;) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) < 0) return;
      if (stopping_) return;
      if (!(p.revents & POLLIN)) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      // The descriptor and its worker are added under the lock, so the destructor sees the two
      // lists consistently.
      std::lock_guard lock(mu_);
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] {
        serve(fd);
        // The worker removes its own descriptor under the lock before closing it. This way the
        // destructor never shuts down a number that was already closed and possibly reused.
        std::lock_guard done(mu_);
        std::erase(open_fds_, fd);
        ::close(fd);
      });
    }
  });
}

// Clearing listener_ to -1 makes a second call a no-op. Connections already accepted keep being
// served.
void Target::stop_listening() {
  if (listener_ < 0) return;
  stopping_ = true;
  acceptor_.join();
  ::close(listener_);
  listener_ = -1;
}

// Shutting down each open connection wakes workers blocked in recv, so the joins below can return.
Target::~Target() {
  stop_listening();
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
}

// An unknown first byte, or none at all, simply returns, and the worker then closes the
// connection.
void Target::serve(int fd) {
  char mode;
  if (!read_exact(fd, &mode, 1)) return;
  if (mode == 'E') {
    char buf[65536];
    for (;;) {
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      if (!write_all(fd, buf, static_cast<std::size_t>(r))) break;
    }
    ::shutdown(fd, SHUT_WR);
    return;
  }
  if (mode == 'B') {
    std::uint64_t header[3];
    // The three header words are read in host byte order.
    if (!read_exact(fd, header, sizeof header)) return;
    const auto [seed, up, down] = std::tuple{header[0], header[1], header[2]};
    Sha256 h;
    std::vector<char> buf(1 << 16);
    for (std::uint64_t left = up; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
      if (!read_exact(fd, buf.data(), n)) return;
      h.update(buf.data(), n);
      left -= n;
    }
    // The digest is sent only once the whole upload has arrived, and it comes before any download
    // byte.
    std::string digest = h.final();
    if (!write_all(fd, digest.data(), digest.size())) return;
    for (std::uint64_t off = 0; off < down;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(down - off, buf.size()));
      generate(seed, off, buf.data(), n);
      if (!write_all(fd, buf.data(), n)) return;
      off += n;
    }
    ::shutdown(fd, SHUT_WR);
    // The connection is drained until the client closes. Closing with unread incoming data can
    // make the system reset the connection, which may discard download bytes the client has not
    // yet read.
    while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
    }
  }
}

std::size_t open_fd_count() {
  std::size_t n = 0;
  // Counts the entries of /proc/self/fd, which include stdin, stdout and stderr.
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::vector<std::uint16_t> local_ports_connected_to(std::uint16_t server_port) {
  std::vector<std::uint16_t> ports;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    sockaddr_in peer{}, self{};
    socklen_t peer_len = sizeof peer, self_len = sizeof self;
    // Descriptors that are not connected sockets fail getpeername and are skipped, as are non-IPv4
    // peers.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || peer.sin_family != AF_INET) continue;
    if (peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(peer.sin_port) != server_port) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0) continue;
    ports.push_back(ntohs(self.sin_port));
  }
  return ports;
}

}  // namespace morvik::ssh::testing
