// fetch_key against a real gnome-keyring on a private session bus, started for this test suite.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/fetch_key.hpp"
#include "platform/system.hpp"

// posix_spawnp receives environ, so the daemons inherit the variables SetUpTestSuite sets with
// setenv.
extern char** environ;

namespace morvik {
namespace {

namespace fs = std::filesystem;

// Only the exact value "true" counts.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// Walks each PATH entry looking for an executable file with this name. It searches /usr/bin:/bin
// when PATH is unset.
bool on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    fs::path dir(rest.substr(0, colon));
    if (::access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Starts `argv` with `stdin_text` on its standard input; the child's pid.
pid_t spawn(std::vector<std::string> argv, const std::string& stdin_text) {
  // The pipe's read end becomes the child's stdin and its write end is closed in the child. The
  // child's stdout goes to /dev/null.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (!stdin_text.empty()) (void)!::write(fds[1], stdin_text.data(), stdin_text.size());
  ::close(fds[1]);
  return pid;
}

// One private D-Bus session and one gnome-keyring serve every test in the suite. HOME and XDG_*
// point into a temporary tree, so no user keyring is touched.
class Keyring : public ::testing::Test {
 protected:
  // Leaves missing_ empty when the Secret Service is ready. Otherwise missing_ holds the reason,
  // and SetUp acts on it.
  static void SetUpTestSuite() {
    if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon")) {
      missing_ = "dbus-daemon or gnome-keyring-daemon is not installed";
      return;
    }
    // The process id in the directory name keeps concurrent runs apart.
    root_ = fs::temp_directory_path() / ("morvik-keyring-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* d : {"home", "run", "data"}) fs::create_directories(root_ / d);
    ::chmod((root_ / "run").c_str(), 0700);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    const fs::path bus = root_ / "bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
    ::unsetenv("DISPLAY");

    bus_pid_ =
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()}, "");
    // Waits up to 200 × 10 ms = 2 s for dbus-daemon to create its socket.
    for (int i = 0; i < 200 && !fs::exists(bus); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // With --unlock, gnome-keyring reads the login password from stdin, so the default collection
    // starts unlocked.
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "test-password");
    // Ready once the Secret Service answers.
    for (int i = 0; i < 300; ++i) {
      GError* error = nullptr;
      GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (c) {
        GVariant* r =
            g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (r) {
          g_variant_get(r, "(b)", &owned);
          g_variant_unref(r);
        }
        g_object_unref(c);
        if (owned) return;
      }
      if (error) g_error_free(error);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    missing_ = "gnome-keyring did not come up";
  }

  // Stops the keyring before the bus and reaps each child. A pid of -1 means that spawn failed, so
  // it is skipped.
  static void TearDownTestSuite() {
    for (pid_t pid : {keyring_pid_, bus_pid_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
    if (!root_.empty()) fs::remove_all(root_);
  }

  // A missing daemon skips the test locally but fails it in CI.
  void SetUp() override {
    if (missing_.empty()) return;
    if (in_ci()) FAIL() << missing_;
    GTEST_SKIP() << missing_;
  }

  // Uses the real secret_service_store and secure_random, unlike the fake-based tests.
  std::expected<std::string, std::string> fetch(std::optional<std::string> login) {
    KeySources sources{*store_, std::move(login), platform::secure_random};
    return fetch_key(sources);
  }

  // The item's value as another client sees it, or nothing.
  static std::optional<std::string> stored(const std::string& account) {
    GError* error = nullptr;
    gchar* v = secret_password_lookup_sync(&schema_, nullptr, &error, "service", "morvik", "account", account.c_str(),
                                           nullptr);
    if (error) g_error_free(error);
    if (!v) return std::nullopt;
    std::string out = v;
    secret_password_free(v);
    return out;
  }

  // Returns true only if libsecret reports that at least one object was locked.
  static bool lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (!service) return false;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool ok = false;
    if (collection) {
      // A stack GList holding one node is enough to pass the single collection.
      GList objects{collection, nullptr, nullptr};
      ok = secret_service_lock_sync(service, &objects, nullptr, nullptr, &error) > 0;
      g_object_unref(collection);
    }
    if (error) g_error_free(error);
    g_object_unref(service);
    return ok;
  }

  // Each test gets a fresh store connected to the private session bus.
  std::unique_ptr<platform::CredentialStore> store_ = platform::secret_service_store();
  static inline std::string missing_;
  static inline fs::path root_;
  static inline pid_t bus_pid_ = -1, keyring_pid_ = -1;
  // With SECRET_SCHEMA_DONT_MATCH_NAME, lookups match only the service and account attributes, not
  // the schema name.
  static inline const SecretSchema schema_ = {"org.freedesktop.Secret.Generic",
                                              SECRET_SCHEMA_DONT_MATCH_NAME,
                                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                              0,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};
};

TEST_F(Keyring, FirstCallCreatesAndLaterCallsReturnTheSame) {
  auto first = fetch("alice");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The item sits under the quoted account, and nothing is stored under the bare login.
  EXPECT_EQ(stored("\"alice\""), *first);  // under the quoted login name
  EXPECT_FALSE(stored("alice"));
  EXPECT_EQ(fetch("alice").value(), *first);
  // Another user's key is another item.
  auto other = fetch("bob");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
}

TEST_F(Keyring, AccountQuotingAndTheDefaultAccount) {
  // A single quote, double quotes, a backslash and an invalid byte 0xFF must all appear escaped in
  // the stored account attribute.
  auto key = fetch("o'neil \"x\"\\\xFF");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(stored("\"o\\'neil \\\"x\\\"\\\\\\xFF\""), *key);
  auto fallback = fetch(std::nullopt);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(stored("morvik-default"), *fallback);
}

// The item is written directly through libsecret, so fetch_key must find it rather than create a
// key of its own.
TEST_F(Keyring, AnExistingTextIsReturnedUnchanged) {
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, "test", "ABCDEF", nullptr, &error,
                                         "service", "morvik", "account", "\"carol\"", nullptr));
  EXPECT_EQ(fetch("carol").value(), "ABCDEF");
}

// Last: it leaves the keyring locked.
TEST_F(Keyring, ALockedKeyringFailsAndReplacesNothing) {
  // dave's item exists before the lock, so the locked fetch exercises the existing-item path. erin
  // covers the path where an item must be created.
  auto key = fetch("dave");
  ASSERT_TRUE(key) << key.error();
  ASSERT_TRUE(lock_default_collection());
  auto locked = fetch("dave");
  ASSERT_FALSE(locked);
  EXPECT_FALSE(locked.error().empty());
  auto fresh = fetch("erin");  // nothing stored yet, and nothing can be
  ASSERT_FALSE(fresh);
  EXPECT_FALSE(fresh.error().empty());
}

}  // namespace
}  // namespace morvik
