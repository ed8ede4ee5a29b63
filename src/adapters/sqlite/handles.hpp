#pragma once
// Owning handles for the SQLite C API. A connection closes with sqlite3_close_v2 so that a
// statement still alive somewhere cannot keep the close from happening.

#include <memory>

#include <sqlite3.h>

namespace morvik::adapters::sqlite {

struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

}  // namespace morvik::adapters::sqlite
