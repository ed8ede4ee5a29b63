#include "ssh/tunnel.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <libssh/callbacks.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include "base/output.hpp"
#include "ssh/live_tunnels.hpp"
#include "ssh/session.hpp"

namespace morvik::ssh {

namespace {

// Copy buffers of one forwarded connection: database clients send small requests and receive
// large results.
constexpr std::size_t upstream_buffer = 255;
constexpr std::size_t downstream_buffer = 8192;

// A write the jump host can't take yet (its window is full, or a key re-exchange is running) is
// retried after every session event; this bounds the wait when no event would say so.
constexpr int blocked_write_retry_ms = 50;

using Rng = std::minstd_rand;

std::string session_error(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e && *e ? e : "SSH session error";
}

// One forwarded connection: the accepted socket, its channel and a receiver of close_signal.
class tunnel_forward_task {
 public:
  tunnel_forward_task(ssh_session session, Fd socket, ChannelPtr channel, CloseSignal::Receiver receiver)
      : session_(session), socket_(std::move(socket)), channel_(std::move(channel)), receiver_(std::move(receiver)) {
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &tunnel_forward_task::on_data;
    callbacks_.channel_eof_function = &tunnel_forward_task::on_event;
    callbacks_.channel_close_function = &tunnel_forward_task::on_event;
    callbacks_.channel_write_wontblock_function = &tunnel_forward_task::on_window;
    ssh_add_channel_callbacks(channel_.get(), &callbacks_);
  }
  ~tunnel_forward_task() {
    // libssh keeps a released channel until the jump host confirms the close: it must not call
    // back into a task that is gone.
    ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
  }
  tunnel_forward_task(const tunnel_forward_task&) = delete;
  tunnel_forward_task& operator=(const tunnel_forward_task&) = delete;

  // Something happened that may let the task move: a channel event, or its socket is ready.
  bool dirty = true;

  int socket() const { return socket_.get(); }
  short socket_events() const {
    short ev = 0;
    if (!readable_ && up_len_ == 0 && !up_eof_) ev |= POLLIN;
    if (!writable_ && down_off_ < down_len_) ev |= POLLOUT;
    return ev;
  }
  void socket_ready(short revents) {
    if (revents & (POLLIN | POLLHUP | POLLERR)) readable_ = true;
    if (revents & (POLLOUT | POLLHUP | POLLERR)) writable_ = true;
    dirty = true;
  }
  bool write_blocked() const { return up_off_ < up_len_; }

  // One wake-up: the copy and the signal are looked at in a random order so neither is preferred.
  // True when the task has ended; the caller then releases it (socket closed, channel released).
  bool wake(Rng& rng) {
    const bool signal_first = (rng() & 1) != 0;
    if (signal_first && receiver_.changed()) return closed_by_signal();
    switch (advance()) {
      case Copy::failed: print_err("Error during bidirectional copy: " + error_); return true;
      case Copy::finished: return true;
      case Copy::running: break;
    }
    if (!signal_first && receiver_.changed()) return closed_by_signal();
    return false;
  }

 private:
  enum class Copy { running, finished, failed };

  static bool closed_by_signal() {
    print_out("Received close signal");
    return true;
  }

  static int on_data(ssh_session, ssh_channel, void*, uint32_t, int, void* self) {
    static_cast<tunnel_forward_task*>(self)->dirty = true;
    return 0;  // the data stays in the channel until the copy reads it
  }
  static void on_event(ssh_session, ssh_channel, void* self) { static_cast<tunnel_forward_task*>(self)->dirty = true; }
  static int on_window(ssh_session, ssh_channel, uint32_t, void* self) {
    static_cast<tunnel_forward_task*>(self)->dirty = true;
    return 0;
  }

  Copy fail(std::string message) {
    error_ = std::move(message);
    return Copy::failed;
  }

  // Moves bytes both ways until nothing more can move without waiting. Each direction writes out
  // what it read before it reads again; at end of stream it shuts down its destination's writing
  // side.
  Copy advance() {
    ssh_channel ch = channel_.get();
    // The jump host or the network ended the session: the channel is gone with it.
    if (!ssh_is_connected(session_)) return fail(session_error(session_));
    for (int round = 0; round < 64; ++round) {
      bool moved = false;

      // accepted socket -> channel
      if (up_off_ < up_len_) {
        int n = ssh_channel_write(ch, up_ + up_off_, static_cast<uint32_t>(up_len_ - up_off_));
        if (n < 0) return fail(session_error(session_));
        if (n > 0) {
          moved = true;
          up_off_ += static_cast<std::size_t>(n);
          if (up_off_ == up_len_) up_off_ = up_len_ = 0;
        }
      }
      if (up_len_ == 0 && !up_eof_ && readable_) {
        ssize_t n = ::recv(socket_.get(), up_, upstream_buffer, MSG_DONTWAIT);
        if (n > 0) {
          up_len_ = static_cast<std::size_t>(n);
          moved = true;
          continue;  // write it out before reading again
        }
        if (n == 0) {
          up_eof_ = true;
          moved = true;
          // A channel the jump host has already closed takes no end of file.
          if (!ssh_channel_is_closed(ch) && ssh_channel_send_eof(ch) == SSH_ERROR) return fail(session_error(session_));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
          readable_ = false;
        } else if (errno != EINTR) {
          return fail(std::strerror(errno));
        }
      }

      // channel -> accepted socket
      if (down_off_ < down_len_ && writable_) {
        // When the next bytes already wait in the channel, let the kernel join this write with the
        // next one instead of waking the reader for each buffer; the last write of a burst goes
        // without the flag, so nothing is held back.
        int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
        if (ssh_channel_poll(ch, 0) > 0) flags |= MSG_MORE;
        ssize_t n = ::send(socket_.get(), down_ + down_off_, down_len_ - down_off_, flags);
        if (n > 0) {
          moved = true;
          down_off_ += static_cast<std::size_t>(n);
          if (down_off_ == down_len_) down_off_ = down_len_ = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          writable_ = false;
        } else if (n < 0 && errno != EINTR) {
          return fail(std::strerror(errno));
        }
      }
      if (down_len_ == 0 && !down_eof_) {
        int n = ssh_channel_read_nonblocking(ch, down_, downstream_buffer, 0);
        if (n > 0) {
          down_len_ = static_cast<std::size_t>(n);
          moved = true;
          continue;
        }
        if (n == SSH_EOF || (n >= 0 && ssh_channel_is_eof(ch)) || (n < 0 && ssh_channel_is_eof(ch))) {
          down_eof_ = true;
          moved = true;
          ::shutdown(socket_.get(), SHUT_WR);
        } else if (n < 0) {
          return fail(session_error(session_));
        }
      }

      if (up_eof_ && up_len_ == 0 && down_eof_ && down_len_ == 0) return Copy::finished;
      if (!moved) return Copy::running;
    }
    // Out of turns with bytes still moving: come back soon, after the others had theirs.
    dirty = true;
    return Copy::running;
  }

  ssh_session session_;
  Fd socket_;
  ChannelPtr channel_;
  CloseSignal::Receiver receiver_;
  ssh_channel_callbacks_struct callbacks_{};

  char up_[upstream_buffer];
  std::size_t up_len_ = 0, up_off_ = 0;
  bool up_eof_ = false;
  char down_[downstream_buffer];
  std::size_t down_len_ = 0, down_off_ = 0;
  bool down_eof_ = false;
  bool readable_ = true, writable_ = true;
  std::string error_;
};

// The tunnel's loop: accepts on the listener, opens one channel at a time, drives the session and
// every forwarded connection, and ends when a channel can't be opened or the tunnel's handle is
// released.
class tunnel_accept_loop {
 public:
  tunnel_accept_loop(TunnelParts parts, CloseSignal::Sender sender, CloseSignal::Receiver receiver,
                     std::shared_ptr<Fd> wake)
      : session_(std::move(parts.session)),
        listener_(std::move(parts.listener)),
        target_host_(std::move(parts.target_host)),
        target_port_(parts.target_port),
        listener_port_(ntohs(parts.listener_address.sin_port)),
        wake_(std::move(wake)),
        sender_(std::move(sender)),
        turn_receiver_(std::move(receiver)),
        rng_(std::random_device{}()) {}

  ~tunnel_accept_loop() {
    // Order matters: channels go before the session they belong to.
    forwards_.clear();
    opening_.reset();
    if (event_) ssh_event_remove_session(event_.get(), session_.get());
    event_.reset();
    session_.disconnect();
  }

  void run() {
    ssh_set_blocking(session_.get(), 0);
    event_.reset(ssh_event_new());
    if (!event_ || ssh_event_add_session(event_.get(), session_.get()) != SSH_OK) return;

    std::vector<pollfd> fds;
    std::vector<tunnel_forward_task*> polled;
    for (;;) {
      fds.clear();
      polled.clear();
      fds.push_back({wake_->get(), POLLIN, 0});
      const bool accepting = !opening_ && listener_;
      fds.push_back({accepting ? listener_.get() : -1, POLLIN, 0});
      const bool connected = ssh_is_connected(session_.get()) != 0;
      short session_events = POLLIN;
      if (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) session_events |= POLLOUT;
      fds.push_back({connected ? ssh_get_fd(session_.get()) : -1, session_events, 0});
      bool blocked_write = false, busy = false;
      for (auto& f : forwards_) {
        blocked_write = blocked_write || f->write_blocked();
        busy = busy || f->dirty;
        if (short ev = f->socket_events()) {
          fds.push_back({f->socket(), ev, 0});
          polled.push_back(f.get());
        }
      }
      int timeout = (blocked_write || opening_) && connected ? blocked_write_retry_ms : -1;
      if (busy) timeout = 0;
      int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) return;

      if (fds[0].revents) {
        close_tunnel();
        return;
      }
      if (fds[2].revents || n == 0) pump_session();
      if (opening_ && !continue_open()) return;
      if (fds[1].revents && !accept_one()) return;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (short r = fds[i + 3].revents) polled[i]->socket_ready(r);
      }
      run_forwards();
    }
  }

 private:
  // Reads what the jump host sent and writes out what is queued. Any channel may have moved.
  void pump_session() {
    for (int i = 0; i < 16; ++i) {
      if (ssh_event_dopoll(event_.get(), 0) != SSH_OK) break;
    }
    const bool connected = ssh_is_connected(session_.get()) != 0;
    for (auto& f : forwards_) {
      if (!connected || f->write_blocked()) f->dirty = true;
    }
  }

  // Wakes the dirty tasks until none is left, or a few passes went by: then the loop polls again
  // (without waiting) so the listener and the other sockets get their turn.
  void run_forwards() {
    bool again = true;
    for (int pass = 0; again && pass < 16; ++pass) {
      again = false;
      for (auto it = forwards_.begin(); it != forwards_.end();) {
        auto& f = **it;
        if (!f.dirty) {
          ++it;
          continue;
        }
        f.dirty = false;
        again = true;
        if (f.wake(rng_)) {
          it = forwards_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  void wake_all() {
    for (auto& f : forwards_) f->dirty = true;
    run_forwards();
  }

  // A turn: the next connection, then its channel; the next connection waits for the answer.
  bool accept_one() {
    Fd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket) return true;  // a failed accept is dropped and the next turn begins
    int one = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ChannelPtr channel(ssh_channel_new(session_.get()));
    if (!channel) return end_loop();
    opening_ = std::move(channel);
    opening_socket_ = std::move(socket);
    return continue_open();
  }

  bool continue_open() {
    int rc = ssh_channel_open_forward(opening_.get(), target_host_.c_str(), static_cast<int>(target_port_), "127.0.0.1",
                                      listener_port_);
    if (rc == SSH_AGAIN) return true;
    if (rc != SSH_OK) {
      opening_socket_.reset();
      opening_.reset();
      return end_loop();
    }
    print_out("DEBUG: Channel open to target host");
    forwards_.push_back(std::make_unique<tunnel_forward_task>(session_.get(), std::move(opening_socket_),
                                                              std::move(opening_), std::move(turn_receiver_)));
    turn_receiver_ = sender_.subscribe();
    return true;
  }

  // The loop's end after a failed channel: later connections to the port are refused, and every
  // forwarded connection wakes to the released sender.
  bool end_loop() {
    listener_.reset();
    { CloseSignal::Sender gone = std::move(sender_); }
    wake_all();
    return false;
  }

  // The tunnel's handle is gone: close every forwarded connection, say goodbye to the jump host and
  // give the port back.
  void close_tunnel() {
    sender_.send(0);
    wake_all();
    forwards_.clear();
    opening_.reset();
    if (event_) ssh_event_remove_session(event_.get(), session_.get());
    event_.reset();
    session_.disconnect("Disconnected by User");
    listener_.reset();
  }

  Session session_;  // first member: released last
  EventPtr event_;
  Fd listener_;
  std::string target_host_;
  std::uint32_t target_port_;
  int listener_port_;
  std::shared_ptr<Fd> wake_;
  CloseSignal::Sender sender_;
  CloseSignal::Receiver turn_receiver_;
  Rng rng_;
  ChannelPtr opening_;
  Fd opening_socket_;
  std::list<std::unique_ptr<tunnel_forward_task>> forwards_;  // last member: released first
};

// The tunnel's handle: releasing its last copy wakes the loop to close the tunnel.
class CloseRequest {
 public:
  explicit CloseRequest(std::shared_ptr<Fd> wake) : wake_(std::move(wake)) {}
  CloseRequest(const CloseRequest&) = delete;
  CloseRequest& operator=(const CloseRequest&) = delete;
  ~CloseRequest() { wake_tunnel(*wake_); }

 private:
  std::shared_ptr<Fd> wake_;
};

}  // namespace

std::expected<std::shared_ptr<void>, std::string> start_tunnel(TunnelParts parts) {
  auto wake = std::make_shared<Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!*wake) return std::unexpected(std::string(std::strerror(errno)));
  auto [sender, receiver] = CloseSignal::make(1);
  auto loop = std::make_unique<tunnel_accept_loop>(std::move(parts), std::move(sender), std::move(receiver), wake);
  TunnelRegistry& live = live_tunnels();
  live.add(wake);
  try {
    std::thread([loop = std::move(loop), wake, &live]() mutable {
      loop->run();
      loop.reset();
      OPENSSL_thread_stop();
      live.remove(wake);
    }).detach();
  } catch (const std::system_error& e) {
    live.remove(wake);
    return std::unexpected(std::string(e.what()));
  }
  return std::shared_ptr<void>(std::make_shared<CloseRequest>(std::move(wake)));
}

}  // namespace morvik::ssh
