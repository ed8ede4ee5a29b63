// Logging in to the test jump hosts, and the known-host record they fill.

#include <libssh/libssh.h>

#include "ssh/handles.hpp"
#include "ssh/session.hpp"
#include "ssh_test_support.hpp"

namespace morvik::ssh::testing {
namespace {

using Outcome = std::expected<Tunnel, GeneralError>;

Outcome jump_to(SshOpts opts) { return run_async(jump(std::move(opts), "127.0.0.1", 9)); }

// "ssh-ed25519 AAAA... comment" -> "ssh-ed25519 AAAA..."
std::string public_key_fields(const std::string& pub_file) {
  // Stream extraction splits on whitespace, so only the first two fields are read and any trailing
  // comment is dropped. This matches the "algorithm key" form the known-host record is compared
  // against.
  std::istringstream in(read_file(pub_file));
  std::string algorithm, key;
  in >> algorithm >> key;
  return algorithm + " " + key;
}

TEST(SshLogin, PasswordLoginPrintsItsStepsAndBindsALoopbackListener) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  OutputCapture cap;
  auto tunnel = jump_to(env.password_opts());
  // Capture is stopped before any assertion, so the test's own failure text reaches the real
  // stdout and cap.out() holds exactly what the login printed.
  cap.stop();
  ASSERT_TRUE(tunnel) << tunnel.error().message;
  EXPECT_EQ(tunnel->listener.address().to_string(), "127.0.0.1");
  EXPECT_NE(tunnel->listener.port(), 0);
  const std::string expected =
      "DEBUG: Connected to jump host 127.0.0.1:" + std::to_string(env.port) + "\nDEBUG: Authenticating with password " +
      env.user + "\nDEBUG: Local listener bound to port " + std::to_string(tunnel->listener.port()) + "\n";
  EXPECT_EQ(cap.out(), expected);
  EXPECT_EQ(cap.err(), "");
  // The listener must accept on the address it reports, so the refusal checked next comes from the
  // bound address and not from a closed port.
  EXPECT_FALSE(port_refuses(tunnel->listener.port()));
  // Bound to 127.0.0.1 alone: the rest of the loopback network is refused.
  EXPECT_TRUE(port_refuses(tunnel->listener.port(), "127.0.0.2"));
  // The step lines name the user but must never contain the password.
  EXPECT_EQ(cap.out().find(env.password), std::string::npos);
}

// The key and password fields are pointers to members, so the case table can be built before the
// environment is read. Each test resolves them against its own env, as in env.*c.keyfile.
struct KeyCase {
  const char* name;
  std::string SshEnv::*keyfile;   // nullptr: a path that does not exist
  std::string SshEnv::*password;  // nullptr: empty
  bool wrong_password;            // the password with a character added
  const char* error;              // nullptr: the login succeeds; "" any key loader message
};

class SshKeyLogin : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SshKeyLogin, UsesThePasswordOnlyAsThePassphrase) {
  MORVIK_REQUIRE_SSH(env);
  const KeyCase& c = GetParam();
  TempDataHome home;
  SshOpts opts = env.key_opts();
  // The missing-key path sits inside this test's fresh temporary folder, so it cannot exist.
  opts.keyfile = c.keyfile ? env.*c.keyfile : (home.dir() / "no-such-key").string();
  opts.password = c.password ? env.*c.password : "";
  if (c.wrong_password) opts.password += "x";

  OutputCapture cap;
  auto tunnel = jump_to(opts);
  cap.stop();
  const std::string steps =
      "DEBUG: Connected to jump host 127.0.0.1:" + std::to_string(env.port) + "\nDEBUG: Authenticating with keyfile\n";
  // There are three outcomes. A null error means the login succeeds. An empty error accepts any
  // non-empty message that is not the server's refusal, which marks a failure in loading the key.
  // Any other text must match the message exactly.
  if (!c.error) {
    ASSERT_TRUE(tunnel) << tunnel.error().message;
    EXPECT_EQ(cap.out(),
              steps + "DEBUG: Local listener bound to port " + std::to_string(tunnel->listener.port()) + "\n");
  } else {
    ASSERT_FALSE(tunnel);
    if (*c.error) {
      EXPECT_EQ(tunnel.error().message, c.error);
    } else {
      EXPECT_FALSE(tunnel.error().message.empty());
      // Ruling out the refusal text shows that a wrong, missing or absent passphrase fails while
      // loading the key, before the server is asked.
      EXPECT_EQ(tunnel.error().message.find("Failed to authenticate"), std::string::npos) << tunnel.error().message;
    }
    // On every failure the output stops after "Authenticating with keyfile", with no listener
    // line.
    EXPECT_EQ(cap.out(), steps);
  }
  EXPECT_EQ(cap.err(), "");
  // The check is skipped for an empty password, because find("") returns 0 and would always report
  // a match.
  if (!opts.password.empty()) {
    EXPECT_EQ(cap.out().find(opts.password), std::string::npos);
    if (!tunnel) {
      EXPECT_EQ(tunnel.error().message.find(opts.password), std::string::npos);
    }
  }
}

// The lambda names each instance after KeyCase::name, so the cases show up in results by those
// names.
INSTANTIATE_TEST_SUITE_P(
    Cases, SshKeyLogin,
    ::testing::Values(KeyCase{"plain_key_no_passphrase", &SshEnv::key, nullptr, false, nullptr},
                      KeyCase{"encrypted_key_with_passphrase", &SshEnv::key_encrypted, &SshEnv::passphrase, false,
                              nullptr},
                      KeyCase{"encrypted_key_without_passphrase", &SshEnv::key_encrypted, nullptr, false, ""},
                      KeyCase{"encrypted_key_wrong_passphrase", &SshEnv::key_encrypted, &SshEnv::passphrase, true, ""},
                      KeyCase{"missing_key_file", nullptr, nullptr, false, ""},
                      // The server's password given as a passphrase: no password login follows the refusal.
                      KeyCase{"unknown_key_refused", &SshEnv::key_unknown, &SshEnv::password, false,
                              "Failed to authenticate with the jump host"},
                      KeyCase{"unknown_key_no_passphrase", &SshEnv::key_unknown, nullptr, false,
                              "Failed to authenticate with the jump host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SshLogin, RefusedPasswordFailsWithoutListenerOrPassword) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  SshOpts opts = env.password_opts();
  // The "not-" prefix guarantees a password that differs from the real one while keeping the same
  // user.
  opts.password = "not-" + env.password;
  OutputCapture cap;
  auto tunnel = jump_to(opts);
  cap.stop();
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error().message, "Failed to authenticate with the jump host");
  EXPECT_EQ(cap.out(), "DEBUG: Connected to jump host 127.0.0.1:" + std::to_string(env.port) +
                           "\nDEBUG: Authenticating with password " + env.user + "\n");
  EXPECT_EQ(cap.err(), "");
  EXPECT_EQ(cap.out().find(opts.password), std::string::npos);
}

TEST(SshLogin, UnreachableHostsFailBeforeAnyLine) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  // A port nobody listens on: take one from the system and give it back.
  std::uint16_t closed_port;
  {
    // Target binds a free loopback port chosen by the system. Its destructor closes the listener
    // at the end of this block, after which connecting to that port is refused.
    Target t;
    closed_port = t.port();
  }
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string error;
  };
  // Both failures happen before a connection exists, so no step line is printed and no host key is
  // seen.
  for (const Case& c : {Case{"no-such-host.invalid", env.port, "could not resolve to any address"},
                        Case{"127.0.0.1", closed_port, "Connection refused"}}) {
    SshOpts opts = env.password_opts();
    opts.host = c.host;
    opts.port = c.port;
    OutputCapture cap;
    auto tunnel = jump_to(opts);
    cap.stop();
    ASSERT_FALSE(tunnel) << c.host;
    EXPECT_EQ(tunnel.error().message, c.error);
    EXPECT_EQ(cap.out(), "");
    EXPECT_EQ(cap.err(), "");
  }
  // Since no host key was ever received, the known-host file must not have been created.
  EXPECT_FALSE(std::filesystem::exists(home.record()));
}

TEST(SshHostKey, RecordedOnFirstUseAndAcceptedAgain) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  // The first login records the server's key under the bracketed "[host]:port" form, followed by
  // the key without its comment.
  ASSERT_TRUE(jump_to(env.password_opts()));
  const std::string record = read_file(home.record());
  EXPECT_EQ(record, "[127.0.0.1]:" + std::to_string(env.port) + " " + public_key_fields(env.host_key) + "\n");

  // A second login, this time by key, must accept the stored key and leave the file byte-for-byte
  // unchanged, adding no duplicate line.
  auto again = jump_to(env.key_opts());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(read_file(home.record()), record);
}

TEST(SshHostKey, ChangedKeyIsRefusedBeforeLoginAndTheRecordStays) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  // The record holds another key for this address: the one the server would have had before its
  // key was replaced.
  ssh_key other = nullptr;
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &other), SSH_OK);
  // KeyPtr and SshText hold the libssh key and the base64 string for the rest of the test.
  KeyPtr owned(other);
  char* b64 = nullptr;
  ASSERT_EQ(ssh_pki_export_pubkey_base64(other, &b64), SSH_OK);
  SshText text(b64);
  // TempDataHome creates only the data folder itself, so the application subfolder holding the
  // record must be made before writing.
  std::filesystem::create_directories(home.record().parent_path());
  const std::string record = "[127.0.0.1]:" + std::to_string(env.port) + " ssh-ed25519 " + b64 + "\n";
  std::ofstream(home.record()) << record;

  // Both the password and the key login must be refused at host-key checking. That means no step
  // line is printed and the planted record is not overwritten.
  for (SshOpts opts : {env.password_opts(), env.key_opts()}) {
    OutputCapture cap;
    auto tunnel = jump_to(opts);
    cap.stop();
    ASSERT_FALSE(tunnel);
    EXPECT_NE(tunnel.error().message.find("changed"), std::string::npos) << tunnel.error().message;
    EXPECT_EQ(cap.out(), "");
    EXPECT_EQ(cap.err(), "");
    EXPECT_EQ(read_file(home.record()), record);
  }
}

TEST(SshHostKey, SameHostOnAnotherPortHasAnEntryOfItsOwn) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  ASSERT_TRUE(jump_to(env.password_opts()));
  SshOpts other = env.password_opts();
  // The nofwd port serves a different host key, so a matching entry for the first port must not be
  // reused for it.
  other.port = env.nofwd_port;
  ASSERT_TRUE(jump_to(other));
  // Entries are appended in the order each address was first reached, one line per host and port.
  EXPECT_EQ(read_file(home.record()),
            "[127.0.0.1]:" + std::to_string(env.port) + " " + public_key_fields(env.host_key) + "\n" +
                "[127.0.0.1]:" + std::to_string(env.nofwd_port) + " " + public_key_fields(env.nofwd_host_key) + "\n");
  // Both keys keep being accepted at their own addresses.
  EXPECT_TRUE(jump_to(env.password_opts()));
  // With both entries in place, logging in again at either port must still succeed against its own
  // key.
  EXPECT_TRUE(jump_to(other));
}

}  // namespace
}  // namespace morvik::ssh::testing
