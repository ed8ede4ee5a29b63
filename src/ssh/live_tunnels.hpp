#pragma once
// The tunnels whose threads still run, process-wide. A quit ends the process without unwinding,
// while windows may still hold their connections (or be letting them go on the task pool, or
// running a query on a copy): the exit closes every tunnel here, whoever holds its handles.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/fd.hpp"

namespace morvik::ssh {

// Makes the loop that polls `wake` (an eventfd) close its tunnel at its next turn.
void wake_tunnel(const Fd& wake);

// Running tunnels, each known by the eventfd its loop polls. Any thread.
class TunnelRegistry {
 public:
  // A tunnel that finishes starting while close_all waits is woken at once and waited for too: a
  // quit must not leave it to be cut off by the exit.
  void add(const std::shared_ptr<Fd>& wake);
  // The tunnel's thread has ended.
  void remove(const std::shared_ptr<Fd>& wake);

  // Wakes every tunnel and waits, at most `patience`, until their threads have ended. True when
  // all of them ended in time.
  bool close_all(std::chrono::milliseconds patience);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Fd>> wakes_;
  int closing_ = 0;  // close_all calls waiting now
};

// The process's registry, which start_tunnel fills. Its atexit handler closes what is left.
TunnelRegistry& live_tunnels();

// Asks every running tunnel to close (close_signal sent, the session disconnected with
// "Disconnected by User", the listener released) and waits until their threads have ended, at
// most `patience`. True when all of them ended in time. A tunnel closes once, however often this
// is called and whatever copies of its handle are released later. Any thread.
bool close_all_tunnels(std::chrono::milliseconds patience);

}  // namespace morvik::ssh
