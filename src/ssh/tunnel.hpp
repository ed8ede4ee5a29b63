#pragma once
// The running tunnel: the local listener's accept loop and one forward task per accepted
// connection, all driven by one thread of the tunnel's own, since libssh wants a session and its
// channels used from one thread at a time. Nothing blocks in it: sockets and the session are
// non-blocking and a poll() over the session socket, the local sockets and a wake-up descriptor
// drives every step.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <netinet/in.h>

#include "ssh/handles.hpp"

namespace morvik::ssh {

// close_signal: a watch value of one byte with one sender and any number of receivers. A receiver
// sees a change when a new value is sent after it was made, or when the sender is gone. Only the
// tunnel's thread touches it.
class CloseSignal {
  struct State {
    std::uint8_t value;
    std::uint64_t version = 0;
    bool sender_alive = true;
  };

 public:
  class Receiver {
   public:
    bool changed() const { return state_->version != seen_ || !state_->sender_alive; }
    std::uint8_t value() const { return state_->value; }

   private:
    friend class CloseSignal;
    Receiver(std::shared_ptr<State> s) : state_(std::move(s)), seen_(state_->version) {}
    std::shared_ptr<State> state_;
    std::uint64_t seen_;
  };

  class Sender {
   public:
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (state_) state_->sender_alive = false;
    }
    void send(std::uint8_t v) {
      state_->value = v;
      ++state_->version;
    }
    Receiver subscribe() const { return Receiver(state_); }

   private:
    friend class CloseSignal;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make(std::uint8_t initial) {
    auto s = std::make_shared<State>(State{initial});
    return {Sender(s), Receiver(s)};
  }
};

struct TunnelParts {
  Fd listener;                // bound to 127.0.0.1, listening, non-blocking
  std::string target_host;    // resolved by the jump host
  std::uint32_t target_port;  // all 32 bits go into the channel request
  Session session;            // logged in
  sockaddr_in listener_address;
};

// Starts the tunnel's thread with `tunnel_accept_loop` on it. The returned handle is the tunnel's
// life: when its last copy goes, the loop sends 0 on close_signal (every forwarded connection
// closes), disconnects the session with "Disconnected by User" and releases the listener.
std::expected<std::shared_ptr<void>, std::string> start_tunnel(TunnelParts parts);

}  // namespace morvik::ssh
