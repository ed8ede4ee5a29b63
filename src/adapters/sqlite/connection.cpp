#include "adapters/sqlite/connection.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "adapters/run_rules.hpp"
#include "base/output.hpp"
#include "base/utf8.hpp"

namespace morvik::adapters::sqlite {

namespace {

constexpr int busy_timeout_ms = 5000;
using Clock = std::chrono::steady_clock;

// A table (or the schema) that another connection of the same shared cache holds, as every
// pooled connection of a ":memory:" database does. SQLite answers these locks with
// SQLITE_LOCKED_SHAREDCACHE at once instead of calling the busy handler, so the busy wait is
// built here from unlock notification: the holder's SQLite call that ends its transaction wakes
// us. All waits of one statement share one budget of the busy timeout, counted from the first.
// Extended result codes are on for every connection, so a failed call returns the code itself.
class TableLockWait {
 public:
  explicit TableLockWait(sqlite3* db) : db_(db) {}

  // True once the holder has let go; false on a deadlock or when the budget is spent. Clears
  // the connection's error: read it before.
  bool wait() {
    auto now = Clock::now();
    if (deadline_ == no_deadline) deadline_ = now + std::chrono::milliseconds(busy_timeout_ms);
    if (now >= deadline_) return false;
    Signal signal;
    // SQLITE_LOCKED here means the holder itself waits for us. When the holder finished in the
    // meantime, SQLite calls back from inside this call.
    if (sqlite3_unlock_notify(db_, on_unlock, &signal) != SQLITE_OK) return false;
    std::unique_lock lock(signal.mu);
    if (signal.cv.wait_until(lock, deadline_, [&] { return signal.fired; })) return true;
    lock.unlock();
    // SQLite calls back under its global mutex, which cancelling takes too: after this nothing
    // touches `signal`, which may have fired just now.
    sqlite3_unlock_notify(db_, nullptr, nullptr);
    lock.lock();
    return signal.fired;
  }

 private:
  struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };

  // Runs on the holder's thread. Notifying under the lock keeps the waiter, who may leave and
  // destroy the signal as soon as it sees `fired`, from doing so before this is done with it.
  static void on_unlock(void** args, int n) {
    for (int i = 0; i < n; ++i) {
      auto* s = static_cast<Signal*>(args[i]);
      std::lock_guard lock(s->mu);
      s->fired = true;
      s->cv.notify_one();
    }
  }

  static constexpr Clock::time_point no_deadline = Clock::time_point::max();  // no wait yet

  sqlite3* db_;
  Clock::time_point deadline_ = no_deadline;
};

// Prepares and steps every statement of `sql` in order, waiting out the shared cache's table
// locks; calls `on_statement` with each statement once it is prepared and `on_row` for each of
// its rows.
template <class OnStatement, class OnRow>
std::expected<void, std::string> run_statements(sqlite3* db, std::string_view sql, OnStatement&& on_statement,
                                                OnRow&& on_row) {
  const char* tail = sql.data();
  const char* const end = sql.data() + sql.size();
  while (tail < end) {
    TableLockWait lock_wait(db);
    // Preparing reads the schema, which another connection's open schema change locks.
    Stmt stmt;
    const char* next = nullptr;
    for (;;) {
      sqlite3_stmt* raw = nullptr;
      int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &next);
      stmt.reset(raw);
      if (rc == SQLITE_OK) break;
      auto error = database_error(db, rc);
      if (rc == SQLITE_LOCKED_SHAREDCACHE && lock_wait.wait()) continue;
      return std::unexpected(std::move(error));
    }
    if (next == tail) break;  // an embedded NUL, which the callers refuse beforehand
    tail = next;
    if (!stmt) continue;  // white space or a comment
    on_statement(stmt.get());
    bool stepped_a_row = false;
    for (;;) {
      int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        auto error = database_error(db, rc);
        // A failed statement has undone its own work and starts over once reset; after a row it
        // would deliver that row twice (its locks are all taken before the first one anyway).
        if (rc == SQLITE_LOCKED_SHAREDCACHE && !stepped_a_row) {
          sqlite3_reset(stmt.get());
          if (lock_wait.wait()) continue;
        }
        return std::unexpected(std::move(error));
      }
      stepped_a_row = true;
      on_row(stmt.get());
    }
  }
  return {};
}

// A statement of our own (the connection's set-up, the pool's test, a rollback): it waits out a
// lock like the user's statements do.
std::expected<void, std::string> execute(sqlite3* db, std::string_view sql) {
  return run_statements(
      db, sql, [](sqlite3_stmt*) {}, [](sqlite3_stmt*) {});
}

// PRAGMAs that take an argument and still only read.
bool pragma_only_reads(const char* name) {
  static constexpr const char* readers[] = {"table_info",      "table_xinfo", "table_list",       "index_info",
                                            "index_xinfo",     "index_list",  "foreign_key_list", "foreign_key_check",
                                            "integrity_check", "quick_check"};
  for (const char* r : readers) {
    if (sqlite3_stricmp(name, r) == 0) return true;
  }
  return false;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The "Unable to decode" lines of one query, written in large pieces rather than per cell.
class Notices {
 public:
  ~Notices() { flush(); }
  void unable_to_decode(std::string_view type) {
    text_.append("Unable to decode '").append(type).append("'\n");
    if (text_.size() >= std::size_t{64} << 10) flush();
  }
  void flush() {
    if (text_.empty()) return;
    write_text(stdout, text_);
    text_.clear();
  }

 private:
  std::string text_;
};

// Values are read through sqlite3_value: the sqlite3_column_* calls each repeat the same
// lookup and error bookkeeping. The value is unprotected (no mutex held), which is safe here
// because only the thread that holds the pooled connection touches it.
void append_text(JsonTextRows& block, sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  std::string_view bytes(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
  if (is_valid_utf8(bytes)) {
    block.append_text(bytes);
  } else {
    block.append_text(utf8_lossy(bytes));
  }
}

// By the value's own storage class, for columns whose type name does not decide it.
void decode_by_storage(JsonTextRows& block, sqlite3_value* v, Notices& notices) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return block.append_int(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return block.append_double(sqlite3_value_double(v));  // not finite: null
    case SQLITE_TEXT: return append_text(block, v);
    case SQLITE_BLOB: notices.unable_to_decode(type_name(ColumnType::Blob)); break;
    default: break;
  }
  block.append_null();
}

// A column typed INTEGER, REAL, TEXT, DATETIME or not at all decodes each value by its storage
// class (a value of the column's own class included); the other types have no JSON form here.
void decode_cell(JsonTextRows& block, sqlite3_stmt* stmt, int i, ColumnType type, Notices& notices) {
  switch (type) {
    case ColumnType::Integer:
    case ColumnType::Real:
    case ColumnType::Text:
    case ColumnType::Datetime:
    case ColumnType::Null: return decode_by_storage(block, sqlite3_column_value(stmt, i), notices);
    default: notices.unable_to_decode(type_name(type)); block.append_null();
  }
}

}  // namespace

ColumnType classify_declared_type(const char* declared) {
  if (!declared) return ColumnType::Null;
  std::string t(declared);
  for (auto& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (t == "int4" || t == "int8") return ColumnType::Integer;
  if (t == "bool" || t == "boolean") return ColumnType::Boolean;
  if (t == "date") return ColumnType::Date;
  if (t == "time") return ColumnType::Time;
  if (t == "datetime" || t == "timestamp") return ColumnType::Datetime;
  if (contains(t, "int")) return ColumnType::Integer;
  if (contains(t, "char") || contains(t, "clob") || contains(t, "text")) return ColumnType::Text;
  if (contains(t, "blob")) return ColumnType::Blob;
  if (contains(t, "real") || contains(t, "floa") || contains(t, "doub")) return ColumnType::Real;
  return ColumnType::Null;
}

std::string_view type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Real: return "REAL";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Datetime: return "DATETIME";
    case ColumnType::Boolean: return "BOOLEAN";
    case ColumnType::Date: return "DATE";
    case ColumnType::Time: return "TIME";
    case ColumnType::Blob: return "BLOB";
    case ColumnType::Null: break;
  }
  return "NULL";
}

std::string database_error(sqlite3* db, int fallback_code) {
  int code = db ? sqlite3_extended_errcode(db) : fallback_code;
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(fallback_code);
  // A message can quote a name or value with bytes that are not UTF-8 ("UNIQUE constraint failed:
  // t.\xff"), and the reply must be UTF-8.
  return "error returned from database: (code: " + std::to_string(code) + ") " + utf8_lossy(message ? message : "");
}

std::expected<Connection, std::string> Connection::open(const OpenTarget& target) {
  sqlite3* raw = nullptr;
  // The pool hands a connection to one thread at a time, so SQLite's per-call connection mutex
  // (a lock and unlock around every column read) buys nothing.
  int flags = target.flags | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(target.filename.c_str(), &raw, flags, target.vfs ? target.vfs->c_str() : nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return std::unexpected(database_error(db.get(), rc));
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), busy_timeout_ms);
  if (auto set = execute(db.get(), "PRAGMA foreign_keys = ON"); !set) return std::unexpected(std::move(set.error()));
  auto watch = std::make_unique<Watch>();
  sqlite3_set_authorizer(db.get(), &Connection::watch_statement, watch.get());
  return Connection(std::move(watch), std::move(db));
}

// Called while a statement is prepared, for each thing it would do; it refuses nothing.
int Connection::watch_statement(void* watch, int action, const char* arg1, const char* arg2, const char* database,
                                const char*) {
  bool changes_connection = false;
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW: changes_connection = true; break;
    case SQLITE_CREATE_VTABLE: changes_connection = database && sqlite3_stricmp(database, "temp") == 0; break;
    // A PRAGMA given a value sets something; most such settings last as long as the connection.
    case SQLITE_PRAGMA: changes_connection = arg2 != nullptr && !pragma_only_reads(arg1); break;
    default: break;
  }
  if (changes_connection) static_cast<Watch*>(watch)->changed_connection_state = true;
  return SQLITE_OK;
}

bool Connection::ping() { return execute(db_.get(), "SELECT 1").has_value(); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

bool Connection::restore() {
  // Closing would roll back too; a failed rollback leaves that to the close.
  if (in_transaction() && !execute(db_.get(), "ROLLBACK")) return false;
  return !watch_->changed_connection_state && !in_transaction();
}

std::expected<RowMaps, std::string> Connection::run_batch(std::string_view sql) {
  if (auto refused = refuse_sql_text(sql)) return std::unexpected(std::move(*refused));
  RowMaps rows;
  Notices notices;
  std::vector<std::string> names;
  std::vector<ColumnType> types;
  JsonTextRows* block = nullptr;
  int columns = 0;
  auto begin = [&](sqlite3_stmt* stmt) {
    columns = sqlite3_column_count(stmt);
    block = nullptr;
    if (columns == 0) return;
    names.clear();
    types.clear();
    for (int i = 0; i < columns; ++i) {
      // SQLite hands back a name's bytes as they were written, valid UTF-8 or not.
      const char* name = sqlite3_column_name(stmt, i);
      names.push_back(utf8_lossy(name ? name : ""));
      types.push_back(classify_declared_type(sqlite3_column_decltype(stmt, i)));
    }
    block = &rows.begin_text_result(names);
  };
  auto row = [&](sqlite3_stmt* stmt) {
    if (!block) return;
    for (int i = 0; i < columns; ++i) decode_cell(*block, stmt, i, types[static_cast<std::size_t>(i)], notices);
  };
  if (auto ran = run_statements(db_.get(), sql, begin, row); !ran) return std::unexpected(std::move(ran.error()));
  return rows;
}

}  // namespace morvik::adapters::sqlite
