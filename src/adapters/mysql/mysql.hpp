#pragma once
// The MySQL adapter: a pool of connections to one server, on which each query takes a
// connection of its own, optionally switches it to a database, runs the SQL text with the text
// protocol and returns the rows of its first result set.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "adapters/adapter.hpp"
#include "adapters/adapter_opts.hpp"
#include "adapters/mysql/client_error.hpp"
#include "adapters/mysql/connection.hpp"
#include "adapters/mysql/pool.hpp"

namespace morvik::adapters::mysql {

using ConnectionPool = Pool<Connection, ClientError>;

inline constexpr std::size_t max_open_connections = 100;

struct PoolSettings {
  std::size_t max_open = max_open_connections;
  // A connection idle this long may have been dropped by the server (its wait_timeout, a
  // restart): it is pinged before use and replaced when dead.
  std::chrono::steady_clock::duration check_after_idle = std::chrono::seconds(60);
};

class MySQLAdapter final : public Adapter {
 public:
  MySQLAdapter(std::shared_ptr<ConnectionPool> pool, ServerLogin login, PoolSettings settings)
      : pool(std::move(pool)), login_(std::move(login)), settings_(settings) {}

  awaitable<Result<QueryResult>> query(std::string sql, std::optional<std::string> database) override;
  awaitable<Result<bool>> disconnect() override;

  std::shared_ptr<ConnectionPool> pool;

 private:
  ServerLogin login_;
  PoolSettings settings_;
};

// Opens the pool and logs in once; yields AdapterEnum::MySQL.
boost::asio::awaitable<Result<AdapterEnum>> connect(AdapterOpts opts);

// connect() with pool settings other than the defaults.
boost::asio::awaitable<Result<AdapterEnum>> connect_with(AdapterOpts opts, PoolSettings settings);

// The key slots of a result set: its column names, read as UTF-8.
std::vector<std::string> column_names(MYSQL_RES* result);

// Adds one row to `block`: each value read as UTF-8 text, SQL NULL as null; a repeated column
// name keeps its first place and the last value.
void parse_row(CellRows& block, MYSQL_ROW row, const unsigned long* lengths, unsigned int columns);

// The same for a row already added to `block`, whose cells are `cells`.
void fill_row(CellRows& block, std::span<Cell> cells, MYSQL_ROW row, const unsigned long* lengths,
              unsigned int columns);

// `name` as a quoted identifier: between backquotes, each backquote inside doubled.
std::string quote_identifier(std::string_view name);

}  // namespace morvik::adapters::mysql
