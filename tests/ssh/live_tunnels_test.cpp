// The registry that quitting closes the running tunnels through, with bare eventfds standing in
// for the tunnels' loops: no jump host needed.

#include "ssh/live_tunnels.hpp"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>

namespace morvik::ssh {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Fd> new_wake() { return std::make_shared<Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

// Whether the loop polling `wake` would be woken within `wait`.
bool woken(const Fd& wake, std::chrono::milliseconds wait) {
  pollfd p{wake.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

// A tunnel that finishes starting while a quit waits for the others is closed as well, and the
// wait ends as soon as every tunnel, the late one included, has ended.
TEST(TunnelRegistry, ATunnelStartedDuringTheWaitIsClosedToo) {
  TunnelRegistry registry;
  auto early = new_wake();
  registry.add(early);
  auto closing = std::async(std::launch::async, [&] { return registry.close_all(10s); });
  ASSERT_TRUE(woken(*early, 5s));

  auto late = new_wake();
  registry.add(late);
  EXPECT_TRUE(woken(*late, 2s)) << "the late tunnel was never told to close";
  registry.remove(early);
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout) << "the wait left before the late tunnel ended";
  registry.remove(late);
  EXPECT_TRUE(closing.get());

  // Once the quit's wait is over, a new tunnel is left alone.
  auto after = new_wake();
  registry.add(after);
  EXPECT_FALSE(woken(*after, 0ms));
  registry.remove(after);
}

TEST(TunnelRegistry, AWaitThatRunsOutSaysSo) {
  TunnelRegistry registry;
  auto stuck = new_wake();
  registry.add(stuck);
  EXPECT_FALSE(registry.close_all(50ms));
  EXPECT_TRUE(woken(*stuck, 0ms));
  registry.remove(stuck);
  EXPECT_TRUE(registry.close_all(50ms));
}

}  // namespace
}  // namespace morvik::ssh
