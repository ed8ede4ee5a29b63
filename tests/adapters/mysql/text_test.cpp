// What needs no server: reading bytes as UTF-8, the three error forms and their mapping from
// the client's codes, and quoting a database name.

#include <string>

#include <errmsg.h>
#include <gtest/gtest.h>

#include "adapters/mysql/client_error.hpp"
#include "adapters/mysql/mysql.hpp"
#include "base/utf8.hpp"

namespace morvik::adapters::mysql {
namespace {

// Three bytes that utf8_lossy writes in place of each maximal ill-formed subsequence; every
// expected output below is built by concatenating it with the valid bytes around it.
const std::string fffd = "\xEF\xBF\xBD";

// The number of replacements in each case shows where the input is split, e.g. a lead byte and one
// continuation byte followed by an ASCII letter give a single replacement, while a run whose
// second byte is already out of range gives one replacement per byte.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequenceOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii text, long enough for the wide path", "plain ascii text, long enough for the wide path"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xFF\xFE", fffd + fffd},
      {"\xE2\x82"
       "A",
       fffd + "A"},                                     // truncated three-byte sequence: one replacement
      {"\xF0\x9F\x98", fffd},                           // truncated at the end
      {"\xC0\xAF", fffd + fffd},                        // overlong lead bytes are never valid
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate: the second byte is already wrong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\x80\x80", fffd + fffd},                        // stray continuation bytes
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) {
    // PrintToString shows the failing input in readable form even when it holds bytes that would
    // garble the log.
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    // Validity is derived rather than listed: an input counts as valid exactly when the lossy form
    // leaves it unchanged, so the two readable cases and the embedded-NUL case must be valid and
    // every other case invalid.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(ClientErrorText, ServerErrorsKeepSqlstateNumberAndMessage) {
  // from_code takes the client code, the SQLSTATE and the message; a server error displays as
  // `ERROR state (code): message' after the Server error prefix.
  auto e = ClientError::from_code(1045, "28000", "Access denied for user 'u'@'127.0.0.1' (using password: YES)");
  EXPECT_EQ(e.display(),
            "Server error: `ERROR 28000 (1045): Access denied for user 'u'@'127.0.0.1' (using password: YES)'");
  // An access refusal leaves the connection usable, while code 1927 on the next line must be
  // flagged as breaking it.
  EXPECT_FALSE(e.breaks_connection());
  EXPECT_TRUE(ClientError::from_code(1927, "70100", "Connection was killed").breaks_connection());
  // The server's numbers go beyond 2999 too: a failed CHECK constraint is 4025.
  auto check = ClientError::from_code(4025, "23000", "CONSTRAINT `c` failed for `d`.`t`");
  // Backquotes inside the message pass through unchanged; the display only adds its own opening
  // backquote and closing apostrophe.
  EXPECT_EQ(check.display(), "Server error: `ERROR 23000 (4025): CONSTRAINT `c` failed for `d`.`t`'");
  EXPECT_FALSE(check.breaks_connection());
}

// The display prefers the system's text for the number a message ends with, as "(111)" or "system
// error: 104"; with no number, or with the numbers in the last two cases, the client's message is
// kept word for word.
TEST(ClientErrorText, NetworkFailuresGiveTheSystemText) {
  struct Case {
    unsigned code;
    std::string message, display;
  } cases[] = {
      {CR_CONNECTION_ERROR, "Can't connect to server on '127.0.0.1' (111)", "Input/output error: Connection refused"},
      {CR_CONN_HOST_ERROR, "Can't connect to server on 'db' (113)", "Input/output error: No route to host"},
      {CR_UNKNOWN_HOST, "Unknown server host 'nope.invalid' (-2)", "Input/output error: Name or service not known"},
      {CR_SERVER_LOST_EXTENDED,
       "Lost connection to server at 'reading initial communication packet', system error: 104",
       "Input/output error: Connection reset by peer"},
      // No system error number to go by: the client's own words.
      {CR_SERVER_LOST, "Lost connection to server during query",
       "Input/output error: Lost connection to server during query"},
      {CR_SERVER_GONE_ERROR, "Server has gone away", "Input/output error: Server has gone away"},
      {CR_CONNECTION_ERROR, "Can't connect to server on '127.0.0.1' (115)",
       "Input/output error: Can't connect to server on '127.0.0.1' (115)"},
      {CR_SERVER_LOST_EXTENDED,
       "Lost connection to server at 'handshake: reading initial communication packet', system error: 11",
       "Input/output error: Lost connection to server at 'handshake: reading initial communication packet', system "
       "error: 11"},
  };
  for (const auto& c : cases) {
    // The SQLSTATE is the same for every case, so kind and display depend only on the code and the
    // message.
    auto e = ClientError::from_code(c.code, "HY000", c.message);
    EXPECT_EQ(e.kind(), ClientError::Kind::Io);
    EXPECT_EQ(e.display(), c.display);
    // Every network code in this table breaks the connection.
    EXPECT_TRUE(e.breaks_connection());
  }
}

TEST(ClientErrorText, TheClientsOwnChecksAreDriverErrors) {
  auto sync =
      ClientError::from_code(CR_COMMANDS_OUT_OF_SYNC, "HY000", "Commands out of sync; you can't run this command now");
  // Client-side codes outside the network set give Kind::Driver and the Driver error prefix;
  // out-of-sync still breaks the connection.
  EXPECT_EQ(sync.display(), "Driver error: `Commands out of sync; you can't run this command now'");
  EXPECT_TRUE(sync.breaks_connection());
  EXPECT_EQ(ClientError::from_code(CR_AUTH_PLUGIN_CANNOT_LOAD, "HY000", "Plugin x could not be loaded").kind(),
            ClientError::Kind::Driver);
  // driver() builds the same Driver error form from text alone, with no client code.
  EXPECT_EQ(ClientError::driver("Pool was disconnected.").display(), "Driver error: `Pool was disconnected.'");
}

TEST(QuoteIdentifier, DoublesBackquotesInside) {
  // quote_identifier wraps the name in backquotes and doubles each backquote inside, so the empty
  // name gives two backquotes and a leading backquote gives three at the start.
  EXPECT_EQ(quote_identifier("shop"), "`shop`");
  EXPECT_EQ(quote_identifier(""), "``");
  EXPECT_EQ(quote_identifier("a`b"), "`a``b`");
  // The leading backquote is doubled, so the rest of the text stays inside one quoted identifier
  // instead of ending it.
  EXPECT_EQ(quote_identifier("`; DROP DATABASE x; --"), "```; DROP DATABASE x; --`");
}

}  // namespace
}  // namespace morvik::adapters::mysql
