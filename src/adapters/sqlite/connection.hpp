#pragma once
// One SQLite connection with the settings every pooled connection gets, and the batch runner
// that turns the rows of every statement of an SQL text into row maps.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/query_result.hpp"
#include "adapters/sqlite/connection_text.hpp"
#include "adapters/sqlite/handles.hpp"

namespace morvik::adapters::sqlite {

// The type name a result column gets from its declared type.
enum class ColumnType { Integer, Real, Text, Datetime, Boolean, Date, Time, Blob, Null };

ColumnType classify_declared_type(const char* declared);  // null for a column without one
std::string_view type_name(ColumnType t);

// "error returned from database: (code: N) message", from the connection's last error.
std::string database_error(sqlite3* db, int fallback_code);

class Connection {
 public:
  // Read-write unless the text says otherwise, never creating a missing file, waiting up to 5
  // seconds on a busy database, foreign keys enforced.
  static std::expected<Connection, std::string> open(const OpenTarget& target);

  // True while the connection still answers a trivial statement.
  bool ping();

  // Runs every statement of `sql` in order; any failure drops the rows read so far. A statement
  // that another connection of the same shared cache locks out waits for it like a busy one. A
  // text holding a NUL character is refused: SQLite would stop reading there.
  std::expected<RowMaps, std::string> run_batch(std::string_view sql);

  // Inside a transaction that a batch began and did not end (BEGIN, a SAVEPOINT outside one).
  bool in_transaction() const;

  // Brings the connection back to the state it was lent in: an open transaction is rolled back.
  // False when that fails, or when a batch changed what belongs to this connection alone (a
  // PRAGMA setting such as foreign_keys, a temporary object, an attached database): only closing
  // it undoes that for certain, and the next run must not depend on which connection it gets.
  bool restore();

  sqlite3* get() const { return db_.get(); }

 private:
  // What the authorizer saw the batches on this connection attempt.
  struct Watch {
    bool changed_connection_state = false;
  };

  Connection(std::unique_ptr<Watch> watch, Db db) : watch_(std::move(watch)), db_(std::move(db)) {}

  // The connection's authorizer: notes what would change the connection's own state.
  static int watch_statement(void* watch, int action, const char* arg1, const char* arg2, const char* database,
                             const char* trigger);

  std::unique_ptr<Watch> watch_;  // before db_, so it outlives the connection whose authorizer uses it
  Db db_;
};

}  // namespace morvik::adapters::sqlite
