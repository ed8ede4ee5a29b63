#include "adapters/mysql/mysql.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#include <sys/mman.h>

#include "adapters/mysql/raw_rows.hpp"
#include "adapters/run_rules.hpp"
#include "base/arena.hpp"
#include "base/blocking.hpp"
#include "base/output.hpp"
#include "base/utf8.hpp"

namespace morvik::adapters::mysql {

namespace {

// Closing sends the server a goodbye: off the calling thread, which may be the event loop.
void close_on_blocking_pool(std::vector<Connection> conns) {
  blocking_pool().post([conns = std::move(conns)]() mutable { conns.clear(); });
}

ConnectionPool::Hooks pool_hooks(ServerLogin login) {
  auto open = [login = std::move(login)]() -> awaitable<std::expected<Connection, ClientError>> {
    co_return co_await run_blocking([&login] { return open_connection(login); });
  };
  return {std::move(open), close_on_blocking_pool, [](Connection& c) { return reset_session(c.get()); }};
}

// Before a large buffer is filled: the huge-page hint, and the pages faulted in ahead by a few
// threads at once, since the kernel's zeroing of fresh pages otherwise runs on the one thread
// that then fills them (a million rows of cells are some 200 MB).
void prepare_large_buffer(const void* p, std::size_t n) {
  advise_huge_pages(p, n);
  constexpr std::size_t huge = huge_page_bytes;
  constexpr std::size_t parallel_from = std::size_t(32) << 20;
  if (n < parallel_from) return;
  auto from = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~std::uintptr_t(huge - 1);
  auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~std::uintptr_t(huge - 1);
  if (to <= from) return;
  std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::size_t slice = ((to - from) / workers + huge - 1) & ~(huge - 1);
  std::vector<std::jthread> threads;
  for (std::uintptr_t at = from; at < to; at += slice) {
    std::size_t len = std::min<std::size_t>(slice, to - at);
    // Fails harmlessly (EINVAL) on kernels before 5.14: the pages are then faulted on first use.
    threads.emplace_back([at, len] { ::madvise(reinterpret_cast<void*>(at), len, MADV_POPULATE_WRITE); });
  }
}

// Turns the collected rows into `block`'s cells. A large result is converted by a few threads,
// each filling its own range of the rows, which are laid out in place beforehand.
void convert_rows(const RawRows& raw, unsigned int columns, CellRows& block) {
  std::size_t n = raw.rows();
  block.reserve(n);
  if (n == 0) return;
  std::size_t width = block.keys().size();
  if (width == 0) {
    for (std::size_t r = 0; r < n; ++r) block.add_row();
    return;
  }
  std::span<Cell> first = block.add_row();
  prepare_large_buffer(first.data(), n * width * sizeof(Cell));
  // Reserved above: adding rows never moves the ones before, so row r lives at first + r * width.
  for (std::size_t r = 1; r < n; ++r) block.add_row();
  auto fill = [&](std::size_t from, std::size_t to) {
    raw.each(columns, from, to, [&](std::size_t r, MYSQL_ROW row, const unsigned long* lengths) {
      fill_row(block, {first.data() + r * width, width}, row, lengths, columns);
    });
  };
  constexpr std::size_t parallel_from = 100000;
  std::size_t workers = n < parallel_from ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  if (workers == 1) {
    fill(0, n);
    return;
  }
  std::size_t per = (n + workers - 1) / workers;
  std::vector<std::jthread> threads;
  for (std::size_t from = per; from < n; from += per) threads.emplace_back(fill, from, std::min(n, from + per));
  fill(0, std::min(n, per));
}

// The rows of the first result set into `rows`; later result sets are read and dropped, and an
// error in any of them fails the whole text.
std::expected<void, ClientError> run_text(MYSQL* m, std::string_view sql, RowMaps& rows) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return std::unexpected(ClientError::from_handle(m));
  ResultSet result(mysql_use_result(m));
  if (result) {
    unsigned int columns = mysql_num_fields(result.get());
    auto names = column_names(result.get());
    RawRows raw;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) raw.add(row, mysql_fetch_lengths(result.get()), columns);
    if (mysql_errno(m) != 0) return std::unexpected(ClientError::from_handle(m));
    result.reset();
    convert_rows(raw, columns, rows.begin_result(names));
  } else if (mysql_field_count(m) != 0) {
    return std::unexpected(ClientError::from_handle(m));
  }
  for (;;) {
    int next = mysql_next_result(m);
    if (next < 0) return {};
    if (next > 0) return std::unexpected(ClientError::from_handle(m));
    ResultSet dropped(mysql_use_result(m));
    if (dropped) {
      while (mysql_fetch_row(dropped.get())) {
      }
    }
    if (mysql_errno(m) != 0) return std::unexpected(ClientError::from_handle(m));
  }
}

// A connection that lay idle long enough to have been dropped is checked and, when dead,
// replaced in its slot.
std::expected<void, ClientError> ensure_alive(ConnectionPool::Lease& lease, const ServerLogin& login,
                                              const PoolSettings& settings) {
  if (lease.entry().idle_for < settings.check_after_idle) return {};
  if (mysql_ping(lease->get()) == 0) return {};
  auto fresh = open_connection(login);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  *lease = std::move(*fresh);
  return {};
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string q;
  q.reserve(name.size() + 2);
  q.push_back('`');
  for (char c : name) {
    if (c == '`') q.push_back('`');
    q.push_back(c);
  }
  q.push_back('`');
  return q;
}

std::vector<std::string> column_names(MYSQL_RES* result) {
  unsigned int n = mysql_num_fields(result);
  MYSQL_FIELD* fields = mysql_fetch_fields(result);
  std::vector<std::string> names;
  names.reserve(n);
  for (unsigned int i = 0; i < n; ++i) names.push_back(utf8_lossy({fields[i].name, fields[i].name_length}));
  return names;
}

void fill_row(CellRows& block, std::span<Cell> cells, MYSQL_ROW row, const unsigned long* lengths,
              unsigned int columns) {
  for (unsigned int i = 0; i < columns; ++i) {
    Cell& cell = block.cell(cells, i);
    if (row[i] == nullptr) {
      cell.emplace<std::monostate>();
      continue;
    }
    std::string_view bytes(row[i], lengths[i]);
    if (is_valid_utf8(bytes)) {
      cell.emplace<std::string>(bytes);
    } else {
      cell.emplace<std::string>(utf8_lossy(bytes));
    }
  }
}

void parse_row(CellRows& block, MYSQL_ROW row, const unsigned long* lengths, unsigned int columns) {
  auto cells = block.add_row();
  if (!cells.empty()) fill_row(block, cells, row, lengths, columns);
}

awaitable<Result<QueryResult>> MySQLAdapter::query(std::string sql, std::optional<std::string> database) {
  if (auto refused = refuse_sql_text(sql)) co_return fail(AppError::from(std::move(*refused)));
  auto lease = co_await pool->acquire();
  if (!lease) co_return fail(AppError::from(std::move(lease.error())));

  // The lease moves into the job (not into its captures: GCC 12 mishandles move-only captures
  // of a coroutine's argument), so the connection is back in the pool, its session reset, before
  // we resume.
  auto done = co_await run_blocking([&]() -> std::expected<QueryResult, std::string> {
    ConnectionPool::Lease conn = std::move(*lease);
    auto finish = [&](const ClientError& e) -> std::expected<QueryResult, std::string> {
      conn.set_healthy(!e.breaks_connection());
      return std::unexpected(e.display());
    };
    if (auto alive = ensure_alive(conn, login_, settings_); !alive) return finish(alive.error());
    MYSQL* m = conn->get();
    if (database) {
      if (auto used = execute(m, "USE " + quote_identifier(*database)); !used) return finish(used.error());
    }
    print_out("QUERY: " + sql);
    auto start = std::chrono::steady_clock::now();
    RowMaps rows;
    if (auto ran = run_text(m, sql, rows); !ran) return finish(ran.error());
    conn.set_healthy(true);
    if (in_transaction(m)) return std::unexpected(std::string(transaction_left_open_message));
    print_out("Retrieved " + std::to_string(rows.size()) + " results");
    return QueryResult::make(start, std::move(rows));
  });
  if (!done) co_return fail(AppError::from(std::move(done.error())));
  co_return std::move(*done);
}

awaitable<Result<bool>> MySQLAdapter::disconnect() {
  auto handle = pool;
  auto rest = co_await handle->shut_down();
  co_await run_blocking([&rest] {
    rest.clear();
    return true;
  });
  co_return true;
}

awaitable<Result<AdapterEnum>> connect_with(AdapterOpts opts, PoolSettings settings) {
  ServerLogin login{std::move(opts.host), static_cast<std::uint16_t>(opts.port & 0xFFFFu), std::move(opts.user),
                    std::move(opts.password)};
  auto pool =
      ConnectionPool::create(settings.max_open, pool_hooks(login), ClientError::driver("Pool was disconnected."));
  {
    // Log in once now: a bad setting fails the connect, and the first query finds a connection
    // ready.
    auto first = co_await pool->acquire();
    if (!first) co_return fail(AppError::from(std::move(first.error())));
    // Given back on the blocking pool: the way back resets the session, a round trip.
    co_await run_blocking([&first] {
      ConnectionPool::Lease back = std::move(*first);
      back.set_healthy(true);
      return true;
    });
  }
  co_return AdapterEnum::mysql(std::make_shared<MySQLAdapter>(std::move(pool), std::move(login), settings));
}

awaitable<Result<AdapterEnum>> connect(AdapterOpts opts) { return connect_with(std::move(opts), PoolSettings{}); }

}  // namespace morvik::adapters::mysql
