/*
 * Checks the JSON readers for adapter options, SSH options and command arguments against their
 * exact refusal texts, along with the quoting and value-describing helpers that build those texts.
 * Each reader takes an already parsed boost::json value and returns either a record or an error
 * string. The tables compare that string, and an empty string stands for acceptance. The cases
 * cover the named-object form and the positional-array form, which failure wins when several
 * members are bad, duplicate names, and null versus absence for optional arguments.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "base/quote.hpp"
#include "json/command_args.hpp"
#include "json/describe.hpp"

namespace morvik::json {
namespace {

using adapters::AdapterOpts;
using adapters::DriverType;

// Each case: the JSON of `driverOpts`, and either "" for success or the refusal text.
struct Case {
  // Raw JSON text. It goes through boost::json::parse without an error code, which throws on
  // malformed text, so every case must be valid JSON.
  const char* json;
  const char* refusal;
};

// Flattens the reader's result to one string, "" on success and the refusal otherwise, so a single
// EXPECT_EQ covers both outcomes.
std::string adapter_refusal(const char* text) {
  auto r = read_adapter_opts(boost::json::parse(text));
  return r ? "" : r.error();
}

TEST(AdapterOptsReader, RefusalsAndAcceptances) {
  const Case cases[] = {
      {R"({"driver":"MySQL","host":"h","port":3306,"user":"u","password":"p","filepath":"","database":null,"id":[1]})",
       ""},
      {R"({"driver":"SQLite","host":"","port":0,"user":"","password":"","filepath":"/tmp/x.db"})", ""},
      {R"({"driver":{"SQLite":null},"host":"","port":4294967295,"user":"","password":"","filepath":""})", ""},
      {R"(["MySQL","h",65536,"u","p",""])", ""},
      {R"({})", "missing field `driver`"},
      {R"({"driver":"SQLite","host":"","port":0,"user":"","password":""})", "missing field `filepath`"},
      {R"({"driver":"mysql"})",
       "unknown variant `mysql`, expected one of `MySQL`, `PostgreSQL`, `SQLite`, `MongoDB`, `None`"},
      {R"({"driver":null})", "invalid type: null, expected string or map"},
      {R"({"driver":{"SQLite":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"driver":{}})", "invalid value: map, expected map with a single key"},
      {R"({"driver":{"MySQL":null,"SQLite":null}})", "invalid value: map, expected map with a single key"},
      {R"({"driver":{"sqlite":null}})",
       "unknown variant `sqlite`, expected one of `MySQL`, `PostgreSQL`, `SQLite`, `MongoDB`, `None`"},
      {R"({"port":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"port":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"port":3306.5})", "invalid type: floating point `3306.5`, expected u32"},
      {R"({"port":3306.0})", "invalid type: floating point `3306.0`, expected u32"},
      {R"({"port":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"port":null})", "invalid type: null, expected u32"},
      {R"({"port":"3306"})", "invalid type: string \"3306\", expected u32"},
      {R"({"port":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"port":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected u32"},
      // a failing member comes before any missing field, and members go in name order
      {R"({"host":null})", "invalid type: null, expected a string"},
      {R"({"host":null,"driver":"x"})",
       "unknown variant `x`, expected one of `MySQL`, `PostgreSQL`, `SQLite`, `MongoDB`, `None`"},
      {R"({"user":{},"filepath":[]})", "invalid type: sequence, expected a string"},
      {R"({"host":"a\"b\\c\nd"})", "missing field `driver`"},
      {R"({"password":"p\"q\n"})", "missing field `driver`"},
      {R"({"user":"x","filepath":"p\"\n\u0001"})", "missing field `driver`"},
      {R"({"driver":"MySQL","host":"h","port":1,"user":"u","password":"p","filepath":"\"\n"})", ""},
      {R"({"port":"p\"\n\u0001x","user":1})", "invalid type: string \"p\\\"\\n\\u{1}x\", expected u32"},
      {R"(["MySQL","h",1,"u","p"])", "invalid length 5, expected struct AdapterOpts with 6 elements"},
      {R"([])", "invalid length 0, expected struct AdapterOpts with 6 elements"},
      {R"(["MySQL","h",1,"u","p","",7])", "invalid length 7, expected fewer elements in array"},
      {R"(["MySQL",null])", "invalid type: null, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct AdapterOpts"},
      {R"(3)", "invalid type: integer `3`, expected struct AdapterOpts"},
      {R"(false)", "invalid type: boolean `false`, expected struct AdapterOpts"},
      {R"(null)", "invalid type: null, expected struct AdapterOpts"},
      // a name given twice counts once, with its last value
      {R"({"driver":"nope","driver":"SQLite","host":"","port":0,"user":"","password":"","filepath":""})", ""},
  };
  // Streaming the input into the failure message names the failing case, since every case shares
  // this one assertion.
  for (const auto& c : cases) EXPECT_EQ(adapter_refusal(c.json), c.refusal) << c.json;
}

// Array elements map to driver, host, port, user, password, filepath in that order, while object
// members map by name whatever order they appear in.
TEST(AdapterOptsReader, ReadsEveryField) {
  auto r = read_adapter_opts(boost::json::parse(R"(["PostgreSQL","db","70000","u","p","f"])"));
  EXPECT_FALSE(r);  // the port's digits in quotes are no number
  auto ok = read_adapter_opts(boost::json::parse(
      R"({"filepath":"f","password":"p","user":"u","port":70000,"host":"db","driver":"PostgreSQL"})"));
  ASSERT_TRUE(ok);
  // 70000 is accepted because AdapterOpts' port is u32. The SSH reader below refuses it as a u16.
  EXPECT_EQ(*ok, (AdapterOpts{DriverType::PostgreSQL, "db", 70000, "u", "p", "f"}));
}

// Same flattening as adapter_refusal, for the SSH option reader.
std::string ssh_refusal(const char* text) {
  auto r = read_ssh_opts(boost::json::parse(text));
  return r ? "" : r.error();
}

// SSH ports are u16, so 65535 passes and 65536 fails. keyfile may be absent, null or a string, but
// a number is refused. Extra members such as "name" and "useSsh" are ignored. The array form takes
// exactly five elements: host, keyfile, password, port, user.
TEST(SshOptsReader, RefusalsAndAcceptances) {
  const Case cases[] = {
      {R"({"host":"j","password":"","port":22,"user":"u","name":"profile","useSsh":true})", ""},
      {R"({"host":"j","keyfile":null,"password":"","port":0,"user":"u"})", ""},
      {R"({"host":"j","keyfile":"","password":"","port":65535,"user":"u"})", ""},
      {R"(["j",null,"pw",22,"u"])", ""},
      {R"({})", "missing field `host`"},
      {R"({"host":"j","port":22})", "missing field `password`"},
      {R"({"host":null})", "invalid type: null, expected a string"},
      {R"({"host":"j","keyfile":5})", "invalid type: integer `5`, expected a string"},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"port":22.5})", "invalid type: floating point `22.5`, expected u16"},
      {R"({"port":null})", "invalid type: null, expected u16"},
      {R"(["j",null,"pw",22])", "invalid length 4, expected struct SshOpts with 5 elements"},
      {R"(["j",null,"pw",22,"u",1])", "invalid length 6, expected fewer elements in array"},
      {R"("j")", "invalid type: string \"j\", expected struct SshOpts"},
      {R"(1)", "invalid type: integer `1`, expected struct SshOpts"},
      {R"(true)", "invalid type: boolean `true`, expected struct SshOpts"},
  };
  for (const auto& c : cases) EXPECT_EQ(ssh_refusal(c.json), c.refusal) << c.json;

  // Absent keyfile and empty-string keyfile are kept apart: nullopt in the first case, an engaged
  // "" in the second.
  auto none = read_ssh_opts(boost::json::parse(R"({"host":"j","password":"p","port":2222,"user":"u"})"));
  EXPECT_EQ(none->keyfile, std::nullopt);
  auto empty = read_ssh_opts(boost::json::parse(R"({"host":"j","keyfile":"","password":"p","port":2222,"user":"u"})"));
  EXPECT_EQ(empty->keyfile, std::optional<std::string>(""));
  EXPECT_EQ(empty->port, 2222);
}

// sshOpts and database read the same whether they are missing or null, while "" stays a real
// value.
TEST(CommandArgs, OptionalArgumentsTreatNullAndAbsenceAlike) {
  auto obj = [](const char* text) { return boost::json::parse(text).as_object(); };
  const char* opts = R"({"driver":"SQLite","host":"","port":0,"user":"","password":"","filepath":""})";
  // The first pass omits sshOpts entirely, and the second appends ,"sshOpts":null to the same
  // object.
  for (std::string ssh : {"", R"(,"sshOpts":null)"}) {
    auto a = read_test_args(obj((std::string(R"({"driverOpts":)") + opts + ssh + "}").c_str()));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ssh_opts);
  }
  EXPECT_EQ(read_query_args(obj(R"({"query":"q"})"))->database, std::nullopt);
  EXPECT_EQ(read_query_args(obj(R"({"query":"q","database":null})"))->database, std::nullopt);
  EXPECT_EQ(read_query_args(obj(R"({"query":"q","database":""})"))->database, std::optional<std::string>(""));
  // Connect arguments here carry title, state and driverOpts, and an empty title is accepted and
  // kept as "".
  EXPECT_EQ(read_connect_args(obj((std::string(R"({"title":"","state":1,"driverOpts":)") + opts + "}").c_str()))->title,
            "");
}

// Empty text and a whitespace-padded {} both parse, so commands without arguments need no body. A
// non-object is refused with the command name prefixed to the reader's message, and truncated JSON
// such as "{" is refused as well.
TEST(CommandArgs, ArgumentTextMustBeAnObject) {
  EXPECT_TRUE(parse_args("adapter_disconnect", ""));
  EXPECT_TRUE(parse_args("adapter_disconnect", " {} "));
  EXPECT_EQ(parse_args("adapter_query", "[1]").error(),
            "invalid args for command `adapter_query`: invalid type: sequence, expected a map");
  EXPECT_FALSE(parse_args("adapter_query", "{"));
}

TEST(Describe, QuotesLikeTheRefusalsShowThem) {
  EXPECT_EQ(quote_debug("plain é"), "\"plain é\"");
  EXPECT_EQ(quote_debug(std::string("a\0b\tc\x7f", 6)), "\"a\\0b\\tc\\u{7f}\"");
  EXPECT_EQ(describe(boost::json::parse("-5")), "integer `-5`");
  EXPECT_EQ(describe(boost::json::parse("[]")), "sequence");
  EXPECT_EQ(describe(boost::json::parse("{}")), "map");
}

}  // namespace
}  // namespace morvik::json
