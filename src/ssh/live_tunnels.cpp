#include "ssh/live_tunnels.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace morvik::ssh {

void wake_tunnel(const Fd& wake) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
}

void TunnelRegistry::add(const std::shared_ptr<Fd>& wake) {
  std::lock_guard lock(mu_);
  wakes_.push_back(wake);
  if (closing_ > 0) wake_tunnel(*wake);
}

void TunnelRegistry::remove(const std::shared_ptr<Fd>& wake) {
  std::lock_guard lock(mu_);
  std::erase(wakes_, wake);
  cv_.notify_all();
}

// A tunnel's loop ends at its first wake-up, so waking one that is already closing, or whose
// handle is released later, closes nothing a second time.
bool TunnelRegistry::close_all(std::chrono::milliseconds patience) {
  std::unique_lock lock(mu_);
  ++closing_;
  for (auto& w : wakes_) wake_tunnel(*w);
  bool ended = cv_.wait_for(lock, patience, [&] { return wakes_.empty(); });
  --closing_;
  return ended;
}

TunnelRegistry& live_tunnels() {
  // Never destroyed: a thread that outlives the wait at exit may still sign off. Any exit that
  // runs the atexit handlers closes the tunnels too, since a tunnel thread still inside libssh
  // when OpenSSL and libssh tear themselves down would crash it.
  static TunnelRegistry* live = [] {
    auto* r = new TunnelRegistry;
    std::atexit([] { live_tunnels().close_all(std::chrono::seconds(2)); });
    return r;
  }();
  return *live;
}

bool close_all_tunnels(std::chrono::milliseconds patience) { return live_tunnels().close_all(patience); }

}  // namespace morvik::ssh
