#pragma once
// Owners of Connector/C handles, and opening one connection. Everything here blocks: callers run
// it on the blocking pool.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <mysql.h>

#include "adapters/mysql/client_error.hpp"

namespace morvik::adapters::mysql {

struct MysqlCloser {
  void operator()(MYSQL* m) const noexcept { mysql_close(m); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* r) const noexcept { mysql_free_result(r); }
};

using Connection = std::unique_ptr<MYSQL, MysqlCloser>;
using ResultSet = std::unique_ptr<MYSQL_RES, ResultFreer>;

// Where and as whom to log in. Never printed: it holds the password.
struct ServerLogin {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
};

// Opens one TCP connection (never the local socket, also for "localhost"), no default database,
// multi-statement texts allowed, and logs in.
std::expected<Connection, ClientError> open_connection(const ServerLogin& login);

// Gives the connection the session of a freshly opened one: whatever a transaction left open
// rolled back, the session's variables, user variables, temporary tables, table locks and
// prepared statements gone, and the character set that open_connection chose set again. The
// current database is the server's to keep or drop (MariaDB keeps it); a query that names one
// sends USE anyway. False when the server did not take it: the connection is then unfit.
bool reset_session(MYSQL* m);

// Whether the last statement the server answered left a transaction open.
bool in_transaction(MYSQL* m);

// Runs a text whose results nobody needs (USE, a SELECT in a test) and drops every result.
std::expected<void, ClientError> execute(MYSQL* m, std::string_view sql);

}  // namespace morvik::adapters::mysql
