#include "adapters/sqlite/connection.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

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
  return "error returned from database: (code: " + std::to_string(code) + ") " + (message ? message : "");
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
  rc = sqlite3_exec(db.get(), "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(database_error(db.get(), rc));
  return Connection(std::move(db));
}

bool Connection::ping() { return sqlite3_exec(db_.get(), "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK; }

std::expected<RowMaps, std::string> Connection::run_batch(std::string_view sql) {
  sqlite3* db = db_.get();
  RowMaps rows;
  Notices notices;
  const char* tail = sql.data();
  const char* const end = sql.data() + sql.size();
  std::vector<std::string> names;
  std::vector<ColumnType> types;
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
      notices.flush();
      return std::unexpected(std::move(error));
    }
    if (next == tail) break;  // an embedded NUL: nothing more can be read
    tail = next;
    if (!stmt) continue;  // white space or a comment

    const int columns = sqlite3_column_count(stmt.get());
    JsonTextRows* block = nullptr;
    if (columns > 0) {
      names.clear();
      types.clear();
      for (int i = 0; i < columns; ++i) {
        // SQLite hands back a name's bytes as they were written, valid UTF-8 or not.
        const char* name = sqlite3_column_name(stmt.get(), i);
        names.push_back(utf8_lossy(name ? name : ""));
        types.push_back(classify_declared_type(sqlite3_column_decltype(stmt.get(), i)));
      }
      block = &rows.begin_text_result(names);
    }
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
        notices.flush();
        return std::unexpected(std::move(error));
      }
      stepped_a_row = true;
      if (!block) continue;
      for (int i = 0; i < columns; ++i) decode_cell(*block, stmt.get(), i, types[static_cast<std::size_t>(i)], notices);
    }
  }
  return rows;
}

}  // namespace morvik::adapters::sqlite
