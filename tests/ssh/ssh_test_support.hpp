#pragma once
// Shared pieces of the tunnel tests: the test jump hosts from the environment, a local TCP target
// to forward to, blocking socket helpers, output capture and a runner for coroutines.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ssh/jump.hpp"
#include "ssh/ssh_opts.hpp"
#include "support/temp_dir.hpp"

namespace morvik::ssh::testing {

struct SshEnv {
  std::string host;
  std::uint16_t port = 0;
  std::uint16_t nofwd_port = 0;
  std::string user;
  std::string password;
  std::string key;
  std::string key_encrypted;
  std::string passphrase;
  std::string key_unknown;
  std::string log;
  std::string host_key;
  std::string nofwd_host_key;

  SshOpts password_opts() const { return SshOpts{host, std::nullopt, password, port, user}; }
  SshOpts key_opts() const { return SshOpts{host, key, "", port, user}; }
};

// The test jump hosts, or what is missing.
std::optional<SshEnv> ssh_env(std::string* missing);

// Fails under CI=true, skips otherwise, when the test jump hosts are not there.
#define MORVIK_REQUIRE_SSH(env)                                                                        \
  std::string env##_missing;                                                                           \
  auto env##_found = ::morvik::ssh::testing::ssh_env(&env##_missing);                                  \
  if (!env##_found) {                                                                                  \
    if (::morvik::ssh::testing::in_ci()) FAIL() << "test jump host not configured: " << env##_missing; \
    GTEST_SKIP() << "test jump host not configured (" << env##_missing << "); run ./dev test";         \
  }                                                                                                    \
  const ::morvik::ssh::testing::SshEnv& env = *env##_found

bool in_ci();

// Points XDG_DATA_HOME at a fresh folder for the test's life, so the known-host record starts empty.
class TempDataHome {
 public:
  TempDataHome();
  ~TempDataHome();
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path record() const;

 private:
  morvik::support::TempDir tmp_{"morvik-ssh-test"};
  std::filesystem::path dir_ = tmp_.path();
};

std::string read_file(const std::filesystem::path& p);

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

// Runs a coroutine to completion on an io_context of its own.
template <class T>
T run_async(boost::asio::awaitable<T> task) {
  boost::asio::io_context ctx;
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, store_result(std::move(task), &out), [&](std::exception_ptr e) { error = e; });
  ctx.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// Standard output and standard error of everything the process prints between start and stop.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  void stop();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool running_ = true;
  std::string out_, err_;
};

std::size_t count_of(const std::string& text, const std::string& needle);

// A blocking TCP client socket.
class Client {
 public:
  explicit Client(std::uint16_t port);  // connects to 127.0.0.1:port, fails the test when refused
  Client(Client&& o) noexcept;
  ~Client();
  int fd() const { return fd_; }
  void send_all(const void* data, std::size_t n);
  void send_all(const std::string& s) { send_all(s.data(), s.size()); }
  // Reads exactly n bytes; fewer when the stream ends first.
  std::string recv_n(std::size_t n);
  std::string recv_to_eof();
  void shutdown_write();
  // Waits up to `wait` for the peer to end the stream; true when it did (EOF or reset).
  bool sees_end(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

bool port_refuses(std::uint16_t port, const char* ip = "127.0.0.1");
// Polls until the port refuses connections or `wait` passes.
bool becomes_refused(std::uint16_t port, std::chrono::milliseconds wait);

// A local TCP target. Each connection's first byte picks the behaviour:
//   'E' echo every byte until end of stream, then close;
//   'B' bulk: 8-byte seed, 8-byte upload length, 8-byte download length (little endian), then the
//       upload; answers the SHA-256 of the upload (32 bytes), then the download generated from the
//       seed, then ends its side.
class Target {
 public:
  Target();
  ~Target();
  std::uint16_t port() const { return port_; }
  void stop_listening();  // connections to the port are refused from now on
  int accepted() const { return accepted_.load(); }

 private:
  void serve(int fd);
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

// The download stream of a bulk connection.
void generate(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t n);
std::string sha256(const std::string& data);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  void update(const void* data, std::size_t n);
  std::string final();

 private:
  void* ctx_;
};

// Open file descriptors of this process.
std::size_t open_fd_count();

// The local ports of this process's TCP connections to 127.0.0.1:`server_port` (its SSH sessions
// to a jump host), which name them in the jump host's log.
std::vector<std::uint16_t> local_ports_connected_to(std::uint16_t server_port);

}  // namespace morvik::ssh::testing
