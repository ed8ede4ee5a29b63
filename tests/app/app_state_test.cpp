#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>

#include "app/app_state.hpp"
#include "support/fake_adapter.hpp"

namespace morvik {

// Reaches the lock the way an operation does, so tests can hold it or fail inside it.
struct AppStateTestAccess {
  template <class F>
  static auto locked(AppState& s, F&& f) {
    return s.locked(std::forward<F>(f));
  }
  template <class F>
  static auto looking_up(AppState& s, F&& f) {
    return s.locked<std::shared_lock>(std::forward<F>(f));
  }
};

namespace {

using testing::FakeAdapter;
using testing::FakeAdapterLog;

adapters::AdapterEnum make(const char* name, const std::shared_ptr<FakeAdapterLog>& log) {
  return adapters::AdapterEnum::sqlite(std::make_shared<FakeAdapter>(name, log));
}

TEST(AppState, BindingsPerLabel) {
  auto log = std::make_shared<FakeAdapterLog>();
  AppState state;

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(state.get_adapter("main").error().error, "Unable to get_adapter. No connection bound to the window!");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: Unable to get_adapter. No connection bound to the window!\n");

  auto first = make("first", log);
  auto* first_ptr = first.get();
  EXPECT_TRUE(*state.set_adapter("main", std::move(first)));
  EXPECT_TRUE(*state.set_adapter("MAIN", make("upper", log)));
  EXPECT_EQ(state.get_adapter("main")->get(), first_ptr);  // a copy sharing the same adapter
  EXPECT_EQ(log->destroyed, 0);

  EXPECT_TRUE(*state.set_adapter("main", make("second", log)));
  EXPECT_EQ(log->destroyed, 1);    // replaced and released...
  EXPECT_EQ(log->disconnects, 0);  // ...never disconnected
  EXPECT_NE(state.get_adapter("main")->get(), first_ptr);

  ::testing::internal::CaptureStdout();
  auto removed = state.remove_adapter("main");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(removed);
  EXPECT_EQ(state.remove_adapter("main").error().error, "Unable to remove_adapter. No connection bound to the window!");
  EXPECT_TRUE(state.get_adapter("MAIN"));  // the other label is untouched
}

// Holds the lock on a thread of its own, alone or shared like a look-up, until destroyed.
class LockHolder {
 public:
  LockHolder(AppState& state, bool shared)
      : thread_([this, &state, shared] {
          auto hold = [this](auto&) {
            held_.count_down();
            release_.wait();
            return true;
          };
          EXPECT_TRUE(shared ? AppStateTestAccess::looking_up(state, hold) : AppStateTestAccess::locked(state, hold));
        }) {
    held_.wait();
  }
  ~LockHolder() {
    release_.count_down();
    thread_.join();
  }

 private:
  std::latch held_{1}, release_{1};
  std::thread thread_;
};

TEST(AppState, HeldLockFailsAtOnceAndChangesNothing) {
  const char* busy = "try_lock failed because the operation would block";
  const std::string busy_line = std::string("Error: ") + busy + "\n";
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "held by a look-up" : "held alone");
    auto log = std::make_shared<FakeAdapterLog>();
    AppState state;
    ASSERT_TRUE(state.set_adapter("main", make("bound", log)));
    {
      LockHolder holder(state, shared);
      ::testing::internal::CaptureStdout();
      // A second look-up shares the lock with a first one; it is refused only by a lock held alone.
      auto looked_up = state.get_adapter("main");
      EXPECT_EQ(looked_up.has_value(), shared);
      if (!shared) {
        EXPECT_EQ(looked_up.error().error, busy);
      }
      EXPECT_EQ(state.set_adapter("other", make("refused", log)).error().error, busy);
      EXPECT_EQ(state.remove_adapter("main").error().error, busy);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                shared ? busy_line + busy_line : busy_line + busy_line + busy_line);
      EXPECT_EQ(log->destroyed, 1);  // the refused adapter was released, not kept
    }
    EXPECT_TRUE(state.get_adapter("main"));  // tried again afterwards: works, map as it was
    EXPECT_FALSE(state.get_adapter("other"));
  }
}

TEST(AppState, FailureInsideTheLockPoisonsItForGood) {
  auto log = std::make_shared<FakeAdapterLog>();
  AppState state;
  ASSERT_TRUE(state.set_adapter("main", make("bound", log)));
  EXPECT_THROW(AppStateTestAccess::locked(state, [](auto&) -> bool { throw std::runtime_error("boom"); }),
               std::runtime_error);

  const char* poisoned = "poisoned lock: another task failed inside";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(state.get_adapter("main").error().error, poisoned);
    EXPECT_EQ(state.set_adapter("main", make("x", log)).error().error, poisoned);
    EXPECT_EQ(state.remove_adapter("main").error().error, poisoned);
  }
}

TEST(AppState, ConcurrentWindowsNeverCorruptTheMap) {
  // Many threads connect, query and disconnect their own labels; every operation either works
  // or fails with the busy message, and nothing is lost or double-freed.
  auto log = std::make_shared<FakeAdapterLog>();
  AppState state;
  std::atomic<int> busy{0};
  std::vector<std::thread> threads;
  ::testing::internal::CaptureStdout();
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::string label = "w" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        auto set = state.set_adapter(label, make("a", log));
        if (!set) ++busy;
        auto got = state.get_adapter(label);
        if (!got && got.error().error.starts_with("try_lock")) ++busy;
        auto removed = state.remove_adapter(label);
        if (!removed && removed.error().error.starts_with("try_lock")) ++busy;
      }
    });
  }
  for (auto& th : threads) th.join();
  ::testing::internal::GetCapturedStdout();
  for (int t = 0; t < 8; ++t) state.remove_adapter("w" + std::to_string(t));
  EXPECT_EQ(log->destroyed, 8 * 500);
}

}  // namespace
}  // namespace morvik
