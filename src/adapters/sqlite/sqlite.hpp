#pragma once
// The SQLite adapter: a pool of connections to one database file or in-memory database.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "adapters/adapter.hpp"
#include "adapters/adapter_opts.hpp"
#include "adapters/sqlite/connection.hpp"
#include "adapters/sqlite/pool.hpp"

namespace morvik::adapters::sqlite {

using ConnectionPool = Pool<Connection>;

class SQLiteAdapter final : public Adapter {
 public:
  explicit SQLiteAdapter(std::shared_ptr<ConnectionPool> pool) : pool(std::move(pool)) {}

  // Runs the whole text as one batch on one pooled connection; `database` is not used, the
  // connection text already named the database.
  awaitable<Result<QueryResult>> query(std::string sql, std::optional<std::string> database) override;
  // Closes nothing: the pool goes when the last copy of the adapter does.
  awaitable<Result<bool>> disconnect() override;

 private:
  std::shared_ptr<ConnectionPool> pool;
};

// Opens the pool and runs the check query; yields AdapterEnum::SQLite.
boost::asio::awaitable<Result<AdapterEnum>> connect(AdapterOpts opts);

// The same with other pool settings (tests shorten the waits).
boost::asio::awaitable<Result<AdapterEnum>> connect_with(AdapterOpts opts, PoolSettings pool_settings);

}  // namespace morvik::adapters::sqlite
