#pragma once
// Owners for the C handles of the tunnel: libssh sessions, channels, keys and events. Each
// releases its handle exactly once.

#include <memory>
#include <utility>

#include <libssh/libssh.h>

#include "base/fd.hpp"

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

// A libssh session with the TCP socket it runs on. libssh is handed the socket ready-connected
// and is inconsistent about it: it closes the socket itself when the connection fails under it,
// but only forgets it on a disconnect. The owner tells the two apart from libssh's own state and
// closes the socket only when libssh did not, so a descriptor number is never closed twice.
class Session {
 public:
  Session() = default;
  explicit Session(SessionPtr session) : session_(std::move(session)) {}
  Session(Session&& o) noexcept
      : session_(std::move(o.session_)),
        socket_(std::exchange(o.socket_, -1)),
        connect_called_(std::exchange(o.connect_called_, false)),
        disconnected_(std::exchange(o.disconnected_, false)) {}
  Session& operator=(Session&& o) noexcept {
    if (this != &o) {
      close();
      session_ = std::move(o.session_);
      socket_ = std::exchange(o.socket_, -1);
      connect_called_ = std::exchange(o.connect_called_, false);
      disconnected_ = std::exchange(o.disconnected_, false);
    }
    return *this;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { close(); }

  ssh_session get() const { return session_.get(); }
  explicit operator bool() const { return session_ != nullptr; }

  // Gives the connected socket to the session (SSH_OPTIONS_FD) and runs ssh_connect on it.
  int connect(Fd socket);
  // Sends what is queued and the disconnect message (waiting at most half a second for the
  // socket) and ends the session. The socket itself closes with the owner. Safe to repeat.
  void disconnect(const char* message = nullptr);

 private:
  void close();
  // libssh dropped the socket on a failed connection, and closed it then.
  void forget_socket_if_dropped();

  SessionPtr session_;
  int socket_ = -1;
  bool connect_called_ = false;
  bool disconnected_ = false;
};

}  // namespace morvik::ssh
