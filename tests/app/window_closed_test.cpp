// A closed window's binding is let go without an "Error: " line.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "app/app_state.hpp"

namespace morvik {
namespace {

// Writes into a flag owned by the test when it is destroyed, so the test can see exactly when the
// last copy is gone. Its query always fails and its disconnect always succeeds.
class NullAdapter : public adapters::Adapter {
 public:
  explicit NullAdapter(bool& destroyed) : destroyed_(destroyed) {}
  ~NullAdapter() override { destroyed_ = true; }
  adapters::awaitable<Result<adapters::QueryResult>> query(std::string, std::optional<std::string>) override {
    co_return fail(AppError::from("unused"));
  }
  adapters::awaitable<Result<bool>> disconnect() override { co_return true; }

 private:
  bool& destroyed_;
};

TEST(WindowClosed, ReleasesTheBindingQuietly) {
  AppState state;
  bool destroyed = false;
  ASSERT_TRUE(state.set_adapter("w-2", adapters::AdapterEnum::sqlite(std::make_shared<NullAdapter>(destroyed))));
  ASSERT_TRUE(state.set_adapter("main", adapters::AdapterEnum::sqlite(std::make_shared<NullAdapter>(destroyed))));

  testing::internal::CaptureStdout();
  std::optional<adapters::AdapterEnum> released;
  // release_window hands the binding to the caller through the out-parameter and prints nothing.
  EXPECT_TRUE(state.release_window("w-2", released));
  ASSERT_TRUE(released);
  EXPECT_FALSE(destroyed);  // the caller decides where the last copy goes
  released.reset();
  // Both adapters share one flag, but "main" is still bound, so the flag can only have been set by
  // the released one.
  EXPECT_TRUE(destroyed);

  std::optional<adapters::AdapterEnum> none;
  // A label that was never bound still reports success, leaving the optional empty.
  EXPECT_TRUE(state.release_window("never-bound", none));
  EXPECT_FALSE(none);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(state.get_adapter("main"));  // other windows keep theirs
  // Stdout is captured because a failed get_adapter prints an "Error: " line.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(state.get_adapter("w-2"));
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace morvik
