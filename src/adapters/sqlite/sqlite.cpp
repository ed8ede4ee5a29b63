#include "adapters/sqlite/sqlite.hpp"

#include <chrono>
#include <vector>

#include "adapters/run_rules.hpp"
#include "base/blocking.hpp"

namespace morvik::adapters::sqlite {

namespace {

constexpr std::string_view check_query = "SELECT name FROM sqlite_master LIMIT 1";

// Closing a connection can mean file work (a WAL checkpoint): never on the thread that
// happens to drop the last handle, which may be a command task.
void close_on_worker(std::vector<Connection> conns) {
  blocking_pool().post([c = std::move(conns)]() mutable { c.clear(); });
}

// Keeps this connect's in-memory database in existence while the pool lives, so that the pool
// closing its idle connections does not throw away the user's tables.
struct MemoryAnchor {
  std::optional<Connection> conn;
  ~MemoryAnchor() {
    if (!conn) return;
    std::vector<Connection> v;
    v.push_back(std::move(*conn));
    close_on_worker(std::move(v));
  }
};

std::expected<std::shared_ptr<ConnectionPool>, std::string> open_pool(const OpenTarget& target, PoolSettings settings) {
  std::shared_ptr<MemoryAnchor> anchor;
  if (target.private_memory) {
    auto conn = Connection::open(target);
    if (!conn) return std::unexpected(std::move(conn.error()));
    anchor = std::make_shared<MemoryAnchor>();
    anchor->conn.emplace(std::move(*conn));
  }
  ConnectionPool::Hooks hooks;
  hooks.open = [target, anchor] { return Connection::open(target); };
  hooks.test = [](Connection& c) { return c.ping(); };
  hooks.restore = [](Connection& c) { return c.restore(); };
  hooks.dispose = close_on_worker;
  auto pool = ConnectionPool::create(std::move(hooks), settings);

  // The first connection opens at once and is held while the check runs on a second one.
  auto held = pool->acquire();
  if (!held) return std::unexpected(std::move(held.error()));
  {
    auto checker = pool->acquire();
    if (!checker) return std::unexpected(std::move(checker.error()));
    auto checked = (*checker)->run_batch(check_query);
    if (!checked) return std::unexpected(std::move(checked.error()));
    checker->set_healthy(true);
  }
  held->set_healthy(true);
  return pool;
}

}  // namespace

awaitable<Result<QueryResult>> SQLiteAdapter::query(std::string sql, std::optional<std::string>) {
  const auto start = std::chrono::steady_clock::now();  // counts the wait for a connection too
  // A named job: GCC 12 destroys a lambda temporary inside a co_await expression twice.
  auto job = [pool = pool, sql = std::move(sql)]() -> std::expected<RowMaps, std::string> {
    auto conn = pool->acquire();
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto rows = (*conn)->run_batch(sql);
    // A statement that failed leaves the connection as good as before; what a run left open is
    // rolled back as the connection goes back.
    conn->set_healthy(true);
    if (rows && (*conn)->in_transaction()) return std::unexpected(std::string(transaction_left_open_message));
    return rows;
  };
  auto rows = co_await run_blocking(std::move(job));
  if (!rows) co_return fail(AppError::from(std::move(rows.error())));
  co_return QueryResult::make(start, std::move(*rows));
}

awaitable<Result<bool>> SQLiteAdapter::disconnect() { co_return true; }

boost::asio::awaitable<Result<AdapterEnum>> connect_with(AdapterOpts opts, PoolSettings pool_settings) {
  auto target = parse_connection_text(opts.filepath);
  if (!target) co_return fail(AppError::from(std::move(target.error())));
  // A failed connect's pool is released on the worker too.
  auto job = [&] { return open_pool(*target, pool_settings); };
  auto pool = co_await run_blocking(std::move(job));
  if (!pool) co_return fail(AppError::from(std::move(pool.error())));
  co_return AdapterEnum::sqlite(std::make_shared<SQLiteAdapter>(std::move(*pool)));
}

boost::asio::awaitable<Result<AdapterEnum>> connect(AdapterOpts opts) {
  return connect_with(std::move(opts), PoolSettings{});
}

}  // namespace morvik::adapters::sqlite
