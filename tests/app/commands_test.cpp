/*
 * Drives each command through CommandHarness over fake drivers and checks what comes back: whether
 * the name was handled, the reply's ok flag and JSON body, what was printed, the titles the shell
 * was asked to set, and what the fakes recorded. Every test gets a fresh Commands fixture, so the
 * driver log, tunnel count and titles start empty. Connects bind an adapter to a window label that
 * later queries and disconnects look up, so these tests call in that order and read the counters
 * after each step.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "support/fake_adapter.hpp"

namespace morvik {
namespace {

using testing::CommandHarness;
using testing::FakeDrivers;

// Complete SQLite options that decode without error; adapter_test arguments are built by splicing
// these in and then optionally appending an sshOpts key.
constexpr const char* sqlite_opts =
    R"({"driver":"SQLite","host":"","port":0,"user":"one","password":"","filepath":":memory:"})";

// The user value is what the fake reports as its adapter name, as adapter_of shows. Some values,
// "refuse" and "bad-disconnect", make the fake fail its connect or its disconnect. sshOpts is
// null, so no tunnel is involved.
std::string connect_args(std::string_view user, std::string_view title = "Conn") {
  return std::string(R"({"title":")") + std::string(title) +
         R"(","driverOpts":{"driver":"SQLite","host":"","port":0,"user":")" + std::string(user) +
         R"(","password":"","filepath":"f.db"},"sshOpts":null})";
}

// Tells which bound adapter answered a query by reading the "adapter" field of the reply's first
// row.
std::string adapter_of(const Reply& r) {
  auto v = boost::json::parse(r.body);
  return std::string(v.at("rows").at(0).at("adapter").as_string());
}

// drivers must stay declared before h, since members are initialised in declaration order and h is
// built from drivers.table.
class Commands : public ::testing::Test {
 protected:
  FakeDrivers drivers;
  CommandHarness h{drivers.table};
};

// Each name differs from a real command only by case, plurality, a suffix or emptiness, so
// matching is exact. Unhandled names give no reply at all rather than an error reply.
TEST_F(Commands, UnknownNamesAreNotHandledAndPrintNothing) {
  for (const char* name : {"Fetch_key", "adapter_Query", "adapter_queries", "", "adapter_connect2", "ADAPTER_TEST"}) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(h.call(name, "{}").has_value()) << name;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
  }
  EXPECT_EQ(command_not_found("adapter_Query"), "Command adapter_Query not found");
  EXPECT_TRUE(drivers.recorded().empty());
}

// Bad JSON is accepted, so fetch_key never decodes its arguments. Its body is the harness shell's
// key written as a JSON string.
TEST_F(Commands, FetchKeyRunsInlineAndIgnoresItsArguments) {
  auto ok = h.call("fetch_key", "not even json");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->body, "\"" + std::string(64, 'a') + "\"");

  // Setting key_failure makes the harness shell's key fetch fail with this text.
  h.shell.key_failure = "The keyring is locked";
  ::testing::internal::CaptureStdout();
  auto bad = h.call("fetch_key", "{}");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // a plain text, not an AppError
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->body, "\"The keyring is locked\"");
}

// Every refusal is a reply with ok false whose body is the message as a JSON string. Nothing is
// printed, no driver is called and no title is set.
TEST_F(Commands, RefusedArgumentsNeverRunTheBodyNorPrint) {
  struct Case {
    const char* command;
    std::string args;
    std::string message;
  };
  // Messages take the form "invalid args `<param>` for command `<cmd>`: <reason>". The reasons
  // include a missing key, a null, a wrong type, a missing nested field, and an unknown driver
  // name, which is matched case-sensitively, so "mysql" is refused.
  const std::vector<Case> cases = {
      {"adapter_connect", R"({"driverOpts":{}})",
       "invalid args `title` for command `adapter_connect`: command adapter_connect missing required key title"},
      {"adapter_connect", R"({"title":null})",
       "invalid args `title` for command `adapter_connect`: invalid type: null, expected a string"},
      {"adapter_connect", R"({"title":5})",
       "invalid args `title` for command `adapter_connect`: invalid type: integer `5`, expected a string"},
      {"adapter_connect", R"({"title":"t"})",
       "invalid args `driverOpts` for command `adapter_connect`: command adapter_connect missing required key "
       "driverOpts"},
      {"adapter_connect", R"({"title":"t","driverOpts":"x"})",
       "invalid args `driverOpts` for command `adapter_connect`: invalid type: string \"x\", expected struct "
       "AdapterOpts"},
      {"adapter_test", std::string(R"({"driverOpts":)") + sqlite_opts + R"(,"sshOpts":"x"})",
       "invalid args `sshOpts` for command `adapter_test`: invalid type: string \"x\", expected struct SshOpts"},
      {"adapter_test", std::string(R"({"driverOpts":)") + sqlite_opts + R"(,"sshOpts":{}})",
       "invalid args `sshOpts` for command `adapter_test`: missing field `host`"},
      {"adapter_test", R"({"driverOpts":{"driver":"mysql"}})",
       "invalid args `driverOpts` for command `adapter_test`: unknown variant `mysql`, expected one of `MySQL`, "
       "`PostgreSQL`, `SQLite`, `MongoDB`, `None`"},
      {"adapter_query", R"({"database":"x"})",
       "invalid args `query` for command `adapter_query`: command adapter_query missing required key query"},
      {"adapter_query", R"({"query":"q","database":7})",
       "invalid args `database` for command `adapter_query`: invalid type: integer `7`, expected a string"},
      // The first failing parameter in decoding order is the one reported.
      {"adapter_connect", R"({"title":1,"driverOpts":1})",
       "invalid args `title` for command `adapter_connect`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    auto r = h.call(c.command, c.args);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.args;
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    // The body is parsed first so the expected text can be compared without JSON escaping.
    EXPECT_EQ(boost::json::parse(r->body).as_string(), c.message) << c.args;
  }
  EXPECT_TRUE(drivers.recorded().empty());
  EXPECT_TRUE(h.shell.titles().empty());
}

// Unlike argument refusals, these failures come from AppError, so each prints an "Error: " line
// besides the {"error":...} body. With no label given, h.call acts on the "main" window, as the
// recorded titles show.
TEST_F(Commands, WindowLifecycleFollowsTheStateTable) {
  // unbound: query and disconnect fail with their exact messages
  ::testing::internal::CaptureStdout();
  auto q = h.call("adapter_query", R"({"query":"select 1"})");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: Unable to get_adapter. No connection bound to the window!\n");
  EXPECT_FALSE(q->ok);
  EXPECT_EQ(q->body, R"({"error":"Unable to get_adapter. No connection bound to the window!"})");
  // Disconnect ignores its arguments: an empty string, "{}" and an object with unrelated keys are
  // all accepted.
  auto d = h.call("adapter_disconnect", "");
  EXPECT_EQ(d->body, R"({"error":"Unable to remove_adapter. No connection bound to the window!"})");

  // connect binds and sets the title; a failed connect changes neither
  auto c = h.call("adapter_connect", connect_args("first", "My DB"));
  EXPECT_TRUE(c->ok);
  EXPECT_EQ(c->body, "true");
  // The refused connect leaves the "first" binding in place and sets no title; its "Other" never
  // appears among the titles.
  auto failed = h.call("adapter_connect", connect_args("refuse", "Other"));
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->body, R"({"error":"connection refused by fake"})");
  EXPECT_EQ(adapter_of(*h.call("adapter_query", R"({"query":"select 1"})")), "first");

  // a second connect replaces the binding; the old adapter is released without a disconnect
  EXPECT_TRUE(h.call("adapter_connect", connect_args("second", ""))->ok);
  // Only the replaced "first" adapter has been destroyed so far.
  EXPECT_EQ(drivers.log->destroyed, 1);
  EXPECT_EQ(drivers.log->disconnects, 0);
  // Here database is the empty string, which is passed on as such rather than treated as absent.
  EXPECT_EQ(adapter_of(*h.call("adapter_query", R"({"query":"select 2","database":""})")), "second");

  // disconnect unbinds, disconnects, titles "New Connection"; a second one fails and keeps the title
  EXPECT_EQ(h.call("adapter_disconnect", "{}")->body, "true");
  // Exactly one disconnect, of "second"; destroyed now counts both "first" and "second".
  EXPECT_EQ(drivers.log->disconnects, 1);
  EXPECT_EQ(drivers.log->destroyed, 2);
  EXPECT_FALSE(h.call("adapter_disconnect", R"({"state":"ignored"})")->ok);

  using Title = std::pair<std::string, std::string>;
  // Titles arrive in call order: the first connect's "My DB", the replacing connect's empty title,
  // and the disconnect's "New Connection". Neither failed call adds one.
  EXPECT_EQ(h.shell.titles(), (std::vector<Title>{{"main", "My DB"}, {"main", ""}, {"main", "New Connection"}}));

  // log->mu guards the query list that the fake adapters append to, so it is held while reading
  // it.
  std::lock_guard lock(drivers.log->mu);
  ASSERT_EQ(drivers.log->queries.size(), 2u);
  // The first query sent no database key, so the fake saw none.
  EXPECT_EQ(drivers.log->queries[0].second, std::nullopt);
  EXPECT_EQ(drivers.log->queries[1].second, std::optional<std::string>(""));  // empty database is a database
}

// Even when the adapter's disconnect fails, the binding is dropped and the adapter destroyed, so
// the next query finds nothing bound. The title is not reset.
TEST_F(Commands, FailedDisconnectStillUnbindsAndKeepsTheTitle) {
  EXPECT_TRUE(h.call("adapter_connect", connect_args("bad-disconnect", "T"))->ok);
  auto d = h.call("adapter_disconnect", "{}");
  EXPECT_FALSE(d->ok);
  EXPECT_EQ(d->body, R"({"error":"disconnect failed on bad-disconnect"})");
  EXPECT_EQ(drivers.log->destroyed, 1);
  EXPECT_FALSE(h.call("adapter_query", R"({"query":"x"})")->ok);
  EXPECT_EQ(h.shell.titles().size(), 1u);  // only the connect's title
}

// A query failure is returned as the adapter's own error text, and the binding survives it.
TEST_F(Commands, QueryFailureComesBackAsTheAdapterError) {
  EXPECT_TRUE(h.call("adapter_connect", connect_args("one"))->ok);
  auto r = h.call("adapter_query", R"({"query":"fail"})");
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->body, R"({"error":"query failed on one"})");
  EXPECT_TRUE(h.call("adapter_query", R"({"query":"ok"})")->ok);  // still bound and usable
}

// adapter_test is run once without sshOpts and once with it null. Both connect and disconnect a
// throwaway adapter, two of each in total, and bind nothing to the window.
TEST_F(Commands, TestCommandConnectsAndDisconnectsWithoutTouchingTheWindow) {
  for (const char* ssh : {"", R"(,"sshOpts":null)"}) {
    auto r = h.call("adapter_test", std::string(R"({"driverOpts":)") + sqlite_opts + ssh + "}");
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->body, "\"The connection test was a success!\"");
  }
  EXPECT_EQ(drivers.log->disconnects, 2);
  EXPECT_EQ(drivers.log->destroyed, 2);
  EXPECT_TRUE(h.shell.titles().empty());
  EXPECT_FALSE(h.call("adapter_query", R"({"query":"x"})")->ok);  // nothing bound
  // rfind from position 0 can only match at the start, so this checks that every recorded call is
  // a direct sqlite connect and none went through a tunnel.
  for (const auto& call : drivers.recorded()) EXPECT_EQ(call.rfind("sqlite", 0), 0u) << "no tunnel: " << call;
}

// The uuid is just another label. Each label keeps its own binding, and disconnecting "main"
// leaves it untouched.
TEST_F(Commands, WindowsHoldIndependentConnections) {
  const std::string uuid = "9b2f1c3e-4d5a-4b6c-8d7e-0f1a2b3c4d5e";
  EXPECT_TRUE(h.call("adapter_connect", connect_args("for-main"), "main")->ok);
  EXPECT_TRUE(h.call("adapter_connect", connect_args("for-uuid"), uuid)->ok);
  EXPECT_FALSE(h.call("adapter_query", R"({"query":"x"})", "Main")->ok);  // labels are case-sensitive
  EXPECT_TRUE(h.call("adapter_disconnect", "{}", "main")->ok);
  EXPECT_EQ(adapter_of(*h.call("adapter_query", R"({"query":"x"})", uuid)), "for-uuid");
  EXPECT_FALSE(h.call("adapter_query", R"({"query":"x"})", "main")->ok);
}

// sshOpts carries an extra key, which decoding accepts. The fake first opens a tunnel from
// jump:2222 to db.internal:3306, then connects the MySQL driver to the tunnel's local end.
// tunnels_open counts live tunnels, and it falls to 0 only when disconnect drops the binding.
TEST_F(Commands, TunnelledConnectionKeepsItsTunnelUntilTheLastCopyGoes) {
  const std::string ssh = R"(,"sshOpts":{"host":"jump","password":"pw","port":2222,"user":"u","extra":[1]}})";
  auto args = std::string(R"({"title":"t","driverOpts":{"driver":"MySQL","host":"db.internal","port":3306,)"
                          R"("user":"u","password":"","filepath":""})") +
              ssh;
  EXPECT_TRUE(h.call("adapter_connect", args)->ok);
  EXPECT_EQ(drivers.recorded(),
            (std::vector<std::string>{"jump jump:2222 -> db.internal:3306", "mysql 127.0.0.1:40123"}));
  EXPECT_EQ(*drivers.tunnels_open, 1);
  EXPECT_TRUE(h.call("adapter_disconnect", "{}")->ok);
  EXPECT_EQ(*drivers.tunnels_open, 0);
}

// The result object's keys come in the fixed order elapsed_ms, num_rows, fields, rows, and
// num_rows is a string. The escaped quotes in the query survive the round trip into the fake's
// "sql" field.
TEST_F(Commands, ReplyCarriesTheQueryResultJson) {
  EXPECT_TRUE(h.call("adapter_connect", connect_args("one"))->ok);
  auto r = h.call("adapter_query", R"({"query":"say \"hi\""})");
  ASSERT_TRUE(r->ok);
  auto v = boost::json::parse(r->body).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : v) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"elapsed_ms", "num_rows", "fields", "rows"}));
  EXPECT_EQ(v.at("num_rows"), "1");
  EXPECT_EQ(v.at("rows").at(0).at("sql"), "say \"hi\"");
}

}  // namespace
}  // namespace morvik
