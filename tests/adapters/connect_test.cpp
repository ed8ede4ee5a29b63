/*
 * Tests connect_adapter against fake drivers, looking at three things after each connect: the
 * calls the fakes recorded, what was printed to stdout, and how many tunnels are still open.
 * run_connect drives the coroutine to the end on an io_context of its own and hands back its
 * result. With SSH options the tunnel is opened before any driver, and the driver is given the
 * tunnel's local address instead of the database's. Any failure prints "Error: " and the message
 * once, and leaves no tunnel open.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "adapters/connect.hpp"
#include "support/fake_adapter.hpp"

namespace morvik::adapters {
namespace {

Result<AdapterEnum> run_connect(AdapterOpts opts, std::optional<ssh::SshOpts> ssh, const Drivers& drivers) {
  boost::asio::io_context io;
  std::optional<Result<AdapterEnum>> out;
  boost::asio::co_spawn(
      io, [&]() -> awaitable<void> { out.emplace(co_await connect_adapter(std::move(opts), std::move(ssh), drivers)); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

const ssh::SshOpts jump{"jump.example", std::nullopt, "secret", 2222, "me"};

TEST(ConnectAdapter, TunnelComesFirstWhateverTheDriver) {
  struct Case {
    DriverType driver;
    bool with_ssh;
    std::vector<std::string> calls;
    const char* error;
  };
  const Case cases[] = {
      {DriverType::MySQL, false, {"mysql db:3306"}, nullptr},
      {DriverType::MySQL, true, {"jump jump.example:2222 -> db:3306", "mysql 127.0.0.1:40123"}, nullptr},
      {DriverType::SQLite, true, {"jump jump.example:2222 -> db:3306", "sqlite file.db"}, nullptr},
      {DriverType::PostgreSQL, false, {}, "Unable to connect: unknown driver!"},
      {DriverType::MongoDB, true, {"jump jump.example:2222 -> db:3306"}, "Unable to connect: unknown driver!"},
      {DriverType::None, false, {}, "Unable to connect: unknown driver!"},
  };
  for (const auto& c : cases) {
    testing::FakeDrivers fakes;
    ::testing::internal::CaptureStdout();
    auto r = run_connect({c.driver, "db", 3306, "u", "", "file.db"}, c.with_ssh ? std::optional(jump) : std::nullopt,
                         fakes.table);
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fakes.recorded(), c.calls);
    if (c.error) {
      EXPECT_EQ(r.error().error, c.error);
      EXPECT_EQ(out, std::string("Error: ") + c.error + "\n");
      EXPECT_EQ(*fakes.tunnels_open, 0);  // nothing survives a failed connect
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->kind(), c.driver == DriverType::MySQL ? AdapterEnum::Kind::MySQL : AdapterEnum::Kind::SQLite);
      EXPECT_EQ(*fakes.tunnels_open, c.with_ssh ? 1 : 0);
      // r is replaced while copy still lives, so an unchanged tunnel count shows that the
      // adapter's copies share one tunnel.
      auto copy = *r;
      r = fail(AppError::from("drop the first copy"));
      EXPECT_EQ(*fakes.tunnels_open, c.with_ssh ? 1 : 0);  // a copy keeps the tunnel
    }
  }
}

TEST(ConnectAdapter, TunnelErrorShowsOnlyItsOuterMessage) {
  testing::FakeDrivers fakes;
  fakes.jump_fails = true;
  ::testing::internal::CaptureStdout();
  auto r = run_connect({DriverType::MySQL, "db", 3306, "u", "", ""}, jump, fakes.table);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: could not resolve to any address\n");
  EXPECT_EQ(r.error().error, "could not resolve to any address");
  // The one recorded call is the failed jump, so the driver never ran.
  EXPECT_EQ(fakes.recorded().size(), 1u);  // the driver was never tried
}

TEST(ConnectAdapter, DriverFailureAfterTheTunnelClosesIt) {
  testing::FakeDrivers fakes;
  ::testing::internal::CaptureStdout();
  // The user "refuse" makes the fake driver fail after the tunnel is up, so the count dropping
  // back to 0 shows that the tunnel was closed.
  auto r = run_connect({DriverType::MySQL, "db", 3306, "refuse", "", ""}, jump, fakes.table);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.error().error, "connection refused by fake");
  EXPECT_EQ(*fakes.tunnels_open, 0);
}

}  // namespace
}  // namespace morvik::adapters
