#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/blocking.hpp"

namespace morvik {
namespace {

// Jobs posted from several threads run one at a time, each thread's in its order, and the lane
// is not gone before the last of them has run.
TEST(BlockingLane, RunsJobsOneAtATimeInOrderAndWaitsForThemWhenDestroyed) {
  constexpr int posters = 4;
  constexpr int per_poster = 250;
  std::mutex mu;
  std::vector<std::vector<int>> seen(posters);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    std::optional<BlockingLane> lane(std::in_place);
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < per_poster; ++i) {
          lane->post([&, p, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
              std::lock_guard lock(mu);
              seen[p].push_back(i);
            }
            running.fetch_sub(1);
          });
        }
      });
    }
    for (auto& t : threads) t.join();
    lane.reset();  // returns once every job has run
    std::lock_guard lock(mu);
    for (int p = 0; p < posters; ++p) {
      ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(per_poster)) << "poster " << p;
      for (int i = 0; i < per_poster; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
    }
  }
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace morvik
