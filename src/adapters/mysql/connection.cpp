#include "adapters/mysql/connection.hpp"

#include <mutex>

#include <poll.h>

namespace morvik::adapters::mysql {

namespace {

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Connects through the client's non-blocking interface, waiting with poll(): the blocking
// connect reports EINPROGRESS instead of the real reason (a refused connection, say) when the
// TCP connect fails.
MYSQL* connect_waiting(MYSQL* m, const ServerLogin& login, unsigned long flags) {
  MYSQL* ret = nullptr;
  int status = mysql_real_connect_start(&ret, m, login.host.c_str(), login.user.c_str(), login.password.c_str(),
                                        nullptr, login.port, nullptr, flags);
  while (status != 0) {
    pollfd pfd{mysql_get_socket(m), 0, 0};
    if (status & MYSQL_WAIT_READ) pfd.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) pfd.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) pfd.events |= POLLPRI;
    int timeout = (status & MYSQL_WAIT_TIMEOUT) ? static_cast<int>(mysql_get_timeout_value_ms(m)) : -1;
    int n = ::poll(&pfd, 1, timeout);
    int ready = 0;
    if (n == 0) {
      ready = MYSQL_WAIT_TIMEOUT;
    } else if (n > 0) {
      if (pfd.revents & POLLIN) ready |= MYSQL_WAIT_READ;
      if (pfd.revents & POLLOUT) ready |= MYSQL_WAIT_WRITE;
      if (pfd.revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
      // Errors and hang-ups surface through the read or write the client then attempts.
      if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
    } else {
      continue;  // EINTR: wait again
    }
    status = mysql_real_connect_cont(&ret, m, ready);
  }
  return ret;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Every connection speaks UTF-8 in full, four-byte sequences included.
constexpr const char* connection_charset = "utf8mb4";

}  // namespace

std::expected<Connection, ClientError> open_connection(const ServerLogin& login) {
  init_library_once();
  // A C string would silently cut these short, logging in as someone else.
  if (has_nul(login.host) || has_nul(login.user) || has_nul(login.password)) {
    return std::unexpected(ClientError::driver("Connection settings must not contain NUL characters."));
  }
  Connection conn(mysql_init(nullptr));
  if (!conn) return std::unexpected(ClientError::driver("Out of memory."));
  MYSQL* m = conn.get();
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, connection_charset);
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  if (!connect_waiting(m, login, CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) {
    return std::unexpected(ClientError::from_handle(m));
  }
  return conn;
}

bool reset_session(MYSQL* m) {
  // The reset restores the character set of the login on MariaDB, and the client's own idea of
  // it stays whatever a SET NAMES made it: setting it again puts both back in step, on any server.
  return mysql_reset_connection(m) == 0 && mysql_set_character_set(m, connection_charset) == 0;
}

bool in_transaction(MYSQL* m) {
  unsigned int status = 0;
  // The status the server sent with its last answer (the last statement of a text). Not knowing
  // counts as open: a run then fails rather than lose its changes behind a success.
  if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

std::expected<void, ClientError> execute(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return std::unexpected(ClientError::from_handle(m));
  for (;;) {
    ResultSet r(mysql_use_result(m));
    if (r) {
      while (mysql_fetch_row(r.get())) {
      }
    }
    if (mysql_errno(m) != 0) return std::unexpected(ClientError::from_handle(m));
    int next = mysql_next_result(m);
    if (next < 0) return {};
    if (next > 0) return std::unexpected(ClientError::from_handle(m));
  }
}

}  // namespace morvik::adapters::mysql
