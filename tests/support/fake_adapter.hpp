#pragma once
// A scripted adapter and driver table so the command layer and connect_adapter can be driven
// through every branch without a database, a jump host or a display.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "adapters/connect.hpp"
#include "app/commands.hpp"

namespace morvik::testing {

// The log is shared by every adapter from one FakeDrivers, so its counts remain after the adapters
// are destroyed. The counters are atomic because adapters may run on pool threads.
struct FakeAdapterLog {
  std::atomic<int> disconnects{0};
  std::atomic<int> destroyed{0};
  std::mutex mu;
  std::vector<std::pair<std::string, std::optional<std::string>>> queries;  // guarded by mu
};

class FakeAdapter : public adapters::Adapter {
 public:
  FakeAdapter(std::string name, std::shared_ptr<FakeAdapterLog> log) : name_(std::move(name)), log_(std::move(log)) {}
  // Counting destructor runs shows when the last reference to an adapter has been dropped.
  ~FakeAdapter() override { ++log_->destroyed; }

  bool fail_disconnect = false;

  // The query is logged before its outcome is decided, so failing queries are recorded too.
  // Exactly "fail" fails. Any other SQL returns one result block with columns adapter and sql,
  // holding one row that echoes the adapter name and the SQL.
  adapters::awaitable<Result<adapters::QueryResult>> query(std::string sql,
                                                           std::optional<std::string> database) override {
    {
      std::lock_guard lock(log_->mu);
      log_->queries.emplace_back(sql, database);
    }
    if (sql == "fail") co_return fail(AppError::from("query failed on " + name_));
    adapters::RowMaps rows;
    auto& block = rows.begin_result({"adapter", "sql"});
    auto row = block.add_row();
    row[0] = name_;
    row[1] = sql;
    co_return adapters::QueryResult::make(std::chrono::steady_clock::now(), std::move(rows));
  }

  adapters::awaitable<Result<bool>> disconnect() override {
    // Disconnects are counted whether or not they fail.
    ++log_->disconnects;
    if (fail_disconnect) co_return fail(AppError::from("disconnect failed on " + name_));
    co_return true;
  }

 private:
  std::string name_;
  std::shared_ptr<FakeAdapterLog> log_;
};

// A driver table that records what connect_adapter asked of it. The adapter is named after the
// connection's `user`; a `user` of "refuse" makes the driver fail, "bad-disconnect" gives an adapter
// whose disconnect fails.
struct FakeDrivers {
  std::shared_ptr<FakeAdapterLog> log = std::make_shared<FakeAdapterLog>();
  std::mutex mu;
  std::vector<std::string> calls;  // "jump host:port", "mysql host:port", "sqlite path"
  std::shared_ptr<std::atomic<int>> tunnels_open = std::make_shared<std::atomic<int>>(0);
  bool jump_fails = false;
  adapters::Drivers table;

  // The functions capture this, so the table is only usable while this FakeDrivers lives at its
  // current address.
  FakeDrivers() {
    table.jump = [this](ssh::SshOpts opts, std::string host,
                        std::uint32_t port) -> adapters::awaitable<std::expected<ssh::Tunnel, GeneralError>> {
      record("jump " + opts.host + ":" + std::to_string(opts.port) + " -> " + host + ":" + std::to_string(port));
      // The jump error carries a nested inner cause, so callers' handling of chained errors can be
      // checked.
      if (jump_fails)
        co_return std::unexpected(GeneralError("could not resolve to any address", GeneralError("inner cause")));
      ++*tunnels_open;
      auto counter = tunnels_open;
      // The handle owns a null pointer with a deleter. When the last copy of the tunnel's handle
      // goes away, the open-tunnel count drops by one. The counter is captured by shared pointer,
      // so it stays valid even if FakeDrivers is destroyed first.
      std::shared_ptr<void> handle(nullptr, [counter](void*) { --*counter; });
      co_return ssh::Tunnel{{boost::asio::ip::make_address("127.0.0.1"), 40123}, handle};
    };
    table.mysql = [this](adapters::AdapterOpts o) -> adapters::awaitable<Result<adapters::AdapterEnum>> {
      record("mysql " + o.host + ":" + std::to_string(o.port));
      co_return make(o, true);
    };
    table.sqlite = [this](adapters::AdapterOpts o) -> adapters::awaitable<Result<adapters::AdapterEnum>> {
      record("sqlite " + o.filepath);
      co_return make(o, false);
    };
  }

  std::vector<std::string> recorded() {
    std::lock_guard lock(mu);
    return calls;
  }

 private:
  void record(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  Result<adapters::AdapterEnum> make(const adapters::AdapterOpts& o, bool mysql) {
    // A user of "refuse" makes the driver fail without creating an adapter. Every other user gets
    // an adapter named after it.
    if (o.user == "refuse") return fail(AppError::from("connection refused by fake"));
    auto a = std::make_shared<FakeAdapter>(o.user, log);
    a->fail_disconnect = o.user == "bad-disconnect";
    return mysql ? adapters::AdapterEnum::mysql(a) : adapters::AdapterEnum::sqlite(a);
  }
};

class RecordingShell : public ShellHooks {
 public:
  void request_set_title(const std::string& window, std::string title) override {
    std::lock_guard lock(mu_);
    titles_.emplace_back(window, std::move(title));
  }
  std::expected<std::string, std::string> fetch_key() override {
    // Every call is counted, including calls that return the configured failure.
    ++fetch_key_calls;
    if (key_failure) return std::unexpected(*key_failure);
    return std::string(64, 'a');
  }
  std::vector<std::pair<std::string, std::string>> titles() {
    std::lock_guard lock(mu_);
    return titles_;
  }

  std::optional<std::string> key_failure;
  std::atomic<int> fetch_key_calls{0};

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> titles_;
};

// Runs page commands through a real CommandLayer on a real thread pool.
class CommandHarness {
 public:
  // state, shell and pool are declared before layer, so they are constructed first and the layer
  // can safely take them.
  explicit CommandHarness(const adapters::Drivers& drivers) : layer(state, shell, pool.get_executor(), drivers) {}
  // Joining in the destructor body waits for queued work while layer still exists, since members
  // are destroyed only afterwards.
  ~CommandHarness() { pool.join(); }

  // Sends one command and waits for its reply; std::nullopt when the dispatcher did not handle it.
  std::optional<Reply> call(std::string command, std::string args, std::string window = "main") {
    // The promise is shared so the callback stays copyable and can still set a value after call
    // has returned on timeout.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    bool handled = layer.invoke_handler({std::move(command), std::move(args), std::move(window),
                                         [promise](Reply r) { promise->set_value(std::move(r)); }});
    if (!handled) return std::nullopt;
    // After 20 seconds without a reply, a failed Reply with "<no reply>" is returned instead of
    // blocking forever.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return Reply{false, "<no reply>"};
    return future.get();
  }

  AppState state;
  RecordingShell shell;
  boost::asio::thread_pool pool{2};
  CommandLayer layer;
};

}  // namespace morvik::testing
