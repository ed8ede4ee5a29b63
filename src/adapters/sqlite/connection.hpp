#pragma once
// One SQLite connection with the settings every pooled connection gets, and the batch runner
// that turns the rows of every statement of an SQL text into row maps.

#include <expected>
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
  // that another connection of the same shared cache locks out waits for it like a busy one.
  std::expected<RowMaps, std::string> run_batch(std::string_view sql);

  sqlite3* get() const { return db_.get(); }

 private:
  explicit Connection(Db db) : db_(std::move(db)) {}
  Db db_;
};

}  // namespace morvik::adapters::sqlite
