// The known-host record without a server: its file, its entries and its lock.

#include <atomic>
#include <thread>

#include "base/folders.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh_test_support.hpp"

namespace morvik::ssh::testing {
namespace {

namespace fs = std::filesystem;

const HostKey key_a{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIKeyA"};
const HostKey key_b{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIKeyB"};

std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(KnownHosts, LivesInTheLocalDataFolder) {
  const char* home = std::getenv("HOME");
  {
    TempDataHome data;
    EXPECT_EQ(known_hosts_path(), data.dir() / "io.quillbrook.morvik" / "known_hosts");
  }
  // Unset, or not absolute: the XDG default under the home folder.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/dir"}) {
    if (value) {
      ::setenv("XDG_DATA_HOME", value, 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    if (home) {
      EXPECT_EQ(app_folders().local_data, fs::path(home) / ".local/share/io.quillbrook.morvik");
    }
  }
  ::unsetenv("XDG_DATA_HOME");
}

TEST(KnownHosts, AddsOnceMatchesAgainAndNeverOverwrites) {
  TempDataHome data;
  EXPECT_EQ(check_and_record("db.example", 22, key_a), HostKeyVerdict::recorded);
  EXPECT_EQ(check_and_record("db.example", 22, key_a), HostKeyVerdict::matches);
  EXPECT_EQ(check_and_record("db.example", 22, key_b), HostKeyVerdict::changed);
  // Same algorithm, other data, and other algorithm: both differ.
  EXPECT_EQ(check_and_record("db.example", 22, HostKey{"ssh-rsa", key_a.base64}), HostKeyVerdict::changed);
  EXPECT_EQ(check_and_record("db.example", 2222, key_b), HostKeyVerdict::recorded);
  EXPECT_EQ(read_file(data.record()),
            "[db.example]:22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyA\n"
            "[db.example]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyB\n");
  // Only the record itself: no temporary file stays behind.
  EXPECT_EQ(files_in(data.record().parent_path()), 1u);
  EXPECT_EQ(fs::status(data.record()).permissions() & fs::perms::others_all, fs::perms::none);
}

TEST(KnownHosts, KeepsWhatTheFileAlreadyHolds) {
  TempDataHome data;
  fs::create_directories(data.record().parent_path());
  // A comment, a blank line, an entry for another address, and no final line break.
  const std::string before = "# kept\n\n[other]:22 ssh-ed25519 AAAAother\n[db]:5 ssh-ed25519 " + key_a.base64;
  std::ofstream(data.record()) << before;
  EXPECT_EQ(check_and_record("db", 5, key_a), HostKeyVerdict::matches);
  EXPECT_EQ(check_and_record("db", 6, key_b), HostKeyVerdict::recorded);
  EXPECT_EQ(read_file(data.record()), before + "\n[db]:6 ssh-ed25519 " + key_b.base64 + "\n");
  // An entry for another address never answers for this one.
  EXPECT_EQ(check_and_record("other", 2222, key_b), HostKeyVerdict::recorded);
}

TEST(KnownHosts, HostsThatWouldInjectEntriesAreNotWritten) {
  TempDataHome data;
  for (const std::string host : {"127.0.0.1\n[evil]:22 ssh-ed25519 AAAA", "a b", "a,b", "*", ""}) {
    EXPECT_FALSE(check_and_record(host, 22, key_a)) << host;
  }
  EXPECT_FALSE(fs::exists(data.record()));
  // An IPv6 literal is an ordinary host.
  EXPECT_EQ(check_and_record("::1", 22, key_a), HostKeyVerdict::recorded);
}

TEST(KnownHosts, SessionsMeetingHostsAtOnceLoseNoEntryAndAddNoneTwice) {
  TempDataHome data;
  constexpr int threads = 16;
  std::atomic<int> recorded{0}, matched{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Every thread meets the shared host; each also meets hosts of its own.
        auto shared = check_and_record("shared", 22, key_a);
        if (shared && *shared == HostKeyVerdict::recorded) ++recorded;
        if (shared && *shared == HostKeyVerdict::matches) ++matched;
        auto own = check_and_record("own" + std::to_string(t), static_cast<unsigned>(round), key_b);
        EXPECT_EQ(own, HostKeyVerdict::recorded);
      }
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(recorded.load(), 1);
  EXPECT_EQ(matched.load(), threads * 20 - 1);
  const std::string record = read_file(data.record());
  EXPECT_EQ(count_of(record, "[shared]:22 "), 1u);
  EXPECT_EQ(count_of(record, "\n"), 1u + threads * 20);
}

}  // namespace
}  // namespace morvik::ssh::testing
