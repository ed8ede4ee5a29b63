#pragma once
// Owners for the C handles of the tunnel: libssh sessions, channels, keys and events, and plain
// file descriptors. Each releases its handle exactly once.

#include <memory>
#include <utility>

#include <libssh/libssh.h>
#include <unistd.h>

namespace morvik::ssh {

struct SessionFree {
  void operator()(ssh_session s) const { ssh_free(s); }
};
struct ChannelFree {
  void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
struct EventFree {
  void operator()(ssh_event e) const { ssh_event_free(e); }
};
struct StringFree {
  void operator()(char* s) const { ssh_string_free_char(s); }
};

using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;
using EventPtr = std::unique_ptr<ssh_event_struct, EventFree>;
using SshText = std::unique_ptr<char, StringFree>;

// A file descriptor that is closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A libssh session with the TCP socket it runs on. libssh never closes a socket it was handed, so
// the socket is closed here, after the session is freed.
class Session {
 public:
  Session() = default;
  explicit Session(SessionPtr session) : session_(std::move(session)) {}
  Session(Session&&) noexcept = default;
  Session& operator=(Session&& o) noexcept {
    session_ = std::move(o.session_);
    socket_ = std::move(o.socket_);
    return *this;
  }
  ~Session() { session_.reset(); }

  ssh_session get() const { return session_.get(); }
  explicit operator bool() const { return session_ != nullptr; }
  void adopt_socket(Fd socket) { socket_ = std::move(socket); }
  void reset() {
    session_.reset();
    socket_.reset();
  }

 private:
  Fd socket_;
  SessionPtr session_;  // declared after the socket: freed before it is closed
};

}  // namespace morvik::ssh
