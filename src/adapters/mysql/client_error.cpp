#include "adapters/mysql/client_error.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <netdb.h>

#include "base/utf8.hpp"

namespace morvik::adapters::mysql {

namespace {

// The client numbers its own errors 2000-2999 and 5000-5999; every other number is the server's
// (MariaDB also uses 1000-1999, 3000-3999 and 4000 up, e.g. 4025 for a failed CHECK).
bool is_client_code(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= CER_MIN_ERROR && code <= CER_MIN_ERROR + 999);
}

bool is_network_code(unsigned code) {
  switch (code) {
    case CR_SOCKET_CREATE_ERROR:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_TCP_CONNECTION:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_BIND_ADDR_FAILED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE: return true;
    default: return false;
  }
}

std::optional<int> parse_int(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "... (111)" at the end of the message.
std::optional<int> trailing_number(std::string_view message) {
  if (message.size() < 3 || message.back() != ')') return std::nullopt;
  auto open = message.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  return parse_int(message.substr(open + 1, message.size() - open - 2));
}

// "..., system error: 104" at the end of the message.
std::optional<int> system_error_number(std::string_view message) {
  constexpr std::string_view marker = "system error: ";
  auto at = message.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return parse_int(message.substr(at + marker.size()));
}

std::string errno_text(int e) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  return std::string(strerror_r(e, buf, sizeof buf));
}

}  // namespace

std::string system_text(unsigned code, std::string_view message) {
  std::optional<int> number;
  switch (code) {
    case CR_UNKNOWN_HOST:
      number = trailing_number(message);
      // The resolver's own codes are negative; EAI_SYSTEM means errno holds the reason, which
      // the message does not carry.
      if (number && *number < 0 && *number != EAI_SYSTEM) return gai_strerror(*number);
      return std::string(message);
    case CR_SOCKET_CREATE_ERROR:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_TCP_CONNECTION: number = trailing_number(message); break;
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED: number = system_error_number(message); break;
    default: break;
  }
  // EINPROGRESS and EAGAIN are what a non-blocking socket leaves behind, not the reason: a
  // blocking connect with a timeout reports EINPROGRESS for a refused connection, and a peer
  // that hangs up during the greeting leaves EAGAIN. The client's own words say more.
  if (number && *number > 0 && *number != EINPROGRESS && *number != EAGAIN) return errno_text(*number);
  return std::string(message);
}

ClientError ClientError::from_code(unsigned code, std::string_view sqlstate, std::string_view raw_message) {
  // The server words its messages in the session's result character set, which a SET NAMES can
  // make other than UTF-8; the reply must be UTF-8.
  const std::string message = utf8_lossy(raw_message);
  if (!is_client_code(code)) return {Kind::Server, code, std::string(sqlstate), message};
  if (is_network_code(code)) return {Kind::Io, code, std::string(sqlstate), system_text(code, message)};
  return {Kind::Driver, code, std::string(sqlstate), std::string(message)};
}

ClientError ClientError::from_handle(MYSQL* m) { return from_code(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)); }

ClientError ClientError::driver(std::string text) { return {Kind::Driver, 0, "HY000", std::move(text)}; }

std::string ClientError::display() const {
  switch (kind_) {
    case Kind::Server: return "Server error: `ERROR " + sqlstate_ + " (" + std::to_string(code_) + "): " + text_ + "'";
    case Kind::Io: return "Input/output error: " + text_;
    case Kind::Driver: break;
  }
  return "Driver error: `" + text_ + "'";
}

bool ClientError::breaks_connection() const {
  if (kind_ != Kind::Server) return true;
  return code_ == ER_SERVER_SHUTDOWN || code_ == ER_CONNECTION_KILLED;
}

}  // namespace morvik::adapters::mysql
