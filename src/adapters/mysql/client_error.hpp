#pragma once
// ClientError: a failure of the MySQL client, kept as a value until the adapter turns it into the
// one AppError the page sees. Its display text has one of three forms:
//   Server error: `ERROR <SQLSTATE> (<errno>): <message>'   the server refused
//   Input/output error: <system text>                       the network failed
//   Driver error: `<text>'                                  the client's own checks

#include <string>
#include <string_view>

typedef struct st_mysql MYSQL;

namespace morvik::adapters::mysql {

class ClientError {
 public:
  enum class Kind { Server, Io, Driver };

  // Classifies the client's error code: below 2000 the server's, network codes as Io, every
  // other client code (2000-2999, 5000-5999) as Driver.
  static ClientError from_code(unsigned code, std::string_view sqlstate, std::string_view message);
  static ClientError from_handle(MYSQL* m);
  static ClientError driver(std::string text);

  Kind kind() const { return kind_; }
  unsigned code() const { return code_; }
  std::string display() const;

  // Whether the connection that reported this can be handed out again: any client-side failure
  // leaves it in an unknown protocol state, and a few server errors end the session.
  bool breaks_connection() const;

 private:
  ClientError(Kind kind, unsigned code, std::string sqlstate, std::string text)
      : kind_(kind), code_(code), sqlstate_(std::move(sqlstate)), text_(std::move(text)) {}

  Kind kind_;
  unsigned code_;
  std::string sqlstate_;
  std::string text_;  // the server's message, the system text, or the client's text
};

// The system's text behind a network error of the client, when its message carries the error
// number (an errno, or a resolver code for an unknown host); else the client's message itself.
std::string system_text(unsigned code, std::string_view message);

}  // namespace morvik::adapters::mysql
