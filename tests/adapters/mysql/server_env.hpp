#pragma once
// The test server that scripts/services/mariadb.sh starts, found through its environment
// variables. Missing variables fail the test under CI and skip it elsewhere.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "adapters/adapter_opts.hpp"
#include "adapters/mysql/connection.hpp"

namespace morvik::test {

struct MysqlServer {
  std::uint32_t port = 0;
  std::string user, password;
  std::string ed25519_user, ed25519_password;
  std::string socket;
  std::string database;

  adapters::AdapterOpts opts(std::string host = "127.0.0.1") const {
    adapters::AdapterOpts o;
    o.driver = adapters::DriverType::MySQL;
    o.host = std::move(host);
    o.port = port;
    o.user = user;
    o.password = password;
    return o;
  }
  adapters::mysql::ServerLogin login() const { return {"127.0.0.1", static_cast<std::uint16_t>(port), user, password}; }
};

inline std::optional<MysqlServer> mysql_server(std::string& missing) {
  auto get = [&](const char* name) -> std::string {
    const char* v = std::getenv(name);
    if (!v) {
      if (!missing.empty()) missing += ", ";
      missing += name;
      return {};
    }
    return v;
  };
  MysqlServer s;
  std::string port = get("MORVIK_TEST_MYSQL_PORT");
  s.user = get("MORVIK_TEST_MYSQL_USER");
  s.password = get("MORVIK_TEST_MYSQL_PASSWORD");
  s.ed25519_user = get("MORVIK_TEST_MYSQL_ED25519_USER");
  s.ed25519_password = get("MORVIK_TEST_MYSQL_ED25519_PASSWORD");
  s.socket = get("MORVIK_TEST_MYSQL_SOCKET");
  s.database = get("MORVIK_TEST_MYSQL_DB");
  if (!missing.empty()) return std::nullopt;
  s.port = static_cast<std::uint32_t>(std::stoul(port));
  return s;
}

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// A fixture whose tests need the server.
class WithMysqlServer : public testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    auto s = mysql_server(missing);
    if (!s) {
      if (in_ci()) FAIL() << "test server not configured: " << missing << " unset";
      GTEST_SKIP() << "no test server (" << missing << " unset); run through ./dev test";
    }
    server = std::move(*s);
  }

  // A connection of the test's own, outside any pool, for setting up and looking on.
  adapters::mysql::Connection admin() const {
    auto c = adapters::mysql::open_connection(server.login());
    if (!c) throw std::runtime_error(c.error().display());
    return std::move(*c);
  }

  MysqlServer server;
};

// The first column of the first row of `sql`'s result, or nullopt for NULL or no row.
inline std::optional<std::string> scalar(MYSQL* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
  adapters::mysql::ResultSet r(mysql_store_result(m));
  if (!r) return std::nullopt;
  MYSQL_ROW row = mysql_fetch_row(r.get());
  if (!row || !row[0]) return std::nullopt;
  return std::string(row[0], mysql_fetch_lengths(r.get())[0]);
}

inline void exec(MYSQL* m, const std::string& sql) {
  auto done = adapters::mysql::execute(m, sql);
  if (!done) throw std::runtime_error(done.error().display());
}

}  // namespace morvik::test
