// Many large streams through one tunnel at once, and descriptors after many tunnels.

#include <atomic>
#include <cstring>

#include "ssh_test_support.hpp"

namespace morvik::ssh::testing {
namespace {

using namespace std::chrono_literals;

// Sanitizer builds run the same streams, smaller: the bytes are the same kind, only fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t download_bytes = 4ull << 20;
constexpr int cycles = 60;
#else
constexpr std::uint64_t download_bytes = 64ull << 20;
constexpr int cycles = 500;
#endif
constexpr int streams = 50;
// Each stream uploads 64 KiB and downloads download_bytes. With 64 MiB each, 50 streams move 3200
// MiB through one tunnel.
constexpr std::uint64_t upload_bytes = 64 << 10;

struct StreamResult {
  bool upload_ok = false;
  bool download_ok = false;
  std::uint64_t received = 0;
};

// Sends "B", then three 64-bit header words (seed, upload size, download size), then the upload.
// It expects the upload's 32-byte SHA-256 back, then download_bytes of seeded data.
StreamResult bulk_stream(std::uint16_t port, std::uint64_t seed) {
  StreamResult r;
  Client c(port);
  std::string upload(upload_bytes, '\0');
  // XOR-ing the seed makes the upload's sequence differ from the download's.
  generate(seed ^ 0x5555, 0, upload.data(), upload.size());
  const std::uint64_t header[3] = {seed, upload_bytes, download_bytes};
  c.send_all("B");
  c.send_all(header, sizeof header);
  c.send_all(upload);
  r.upload_ok = c.recv_n(32) == sha256(upload);

  Sha256 got, want;
  std::vector<char> buf(1 << 16), expected(1 << 16);
  while (r.received < download_bytes) {
    // Capping each read at the remaining count means the loop never takes bytes past
    // download_bytes.
    ssize_t n = ::recv(c.fd(), buf.data(), std::min<std::uint64_t>(buf.size(), download_bytes - r.received), 0);
    if (n <= 0) break;
    got.update(buf.data(), static_cast<std::size_t>(n));
    // Generating the expected bytes at offset r.received keeps the two hashes comparable whatever
    // chunk sizes recv returns.
    generate(seed, r.received, expected.data(), static_cast<std::size_t>(n));
    want.update(expected.data(), static_cast<std::size_t>(n));
    r.received += static_cast<std::uint64_t>(n);
  }
  c.shutdown_write();
  // After the half-close nothing more may arrive. Extra bytes, a short stream or a hash mismatch
  // each make download_ok false.
  const bool ended = c.recv_to_eof().empty();
  r.download_ok = ended && r.received == download_bytes && got.final() == want.final();
  return r;
}

TEST(SshIntegrity, FiftyConcurrentStreamsArriveIntact) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  auto tunnel = run_async(jump(env.key_opts(), "127.0.0.1", target.port()));
  ASSERT_TRUE(tunnel) << tunnel.error().message;
  const auto port = tunnel->listener.port();

  OutputCapture cap;
  std::vector<StreamResult> results(streams);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < streams; ++i) {
    // Seeds 1000 to 1049 give each stream its own data, and each thread writes only its own slot
    // of results.
    threads.emplace_back([&, i] { results[i] = bulk_stream(port, 1000 + static_cast<std::uint64_t>(i)); });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(200ms);
  cap.stop();

  for (int i = 0; i < streams; ++i) {
    EXPECT_TRUE(results[i].upload_ok) << "stream " << i;
    EXPECT_TRUE(results[i].download_ok) << "stream " << i << " received " << results[i].received;
  }
  // There must be one channel per stream, and nothing on stderr.
  EXPECT_EQ(count_of(cap.out(), "DEBUG: Channel open to target host\n"), std::size_t{streams});
  EXPECT_EQ(cap.err(), "");
  std::printf("%d streams x %llu MiB in %.1f s\n", streams, static_cast<unsigned long long>(download_bytes >> 20),
              seconds);
}

TEST(SshIntegrity, DescriptorsReturnToTheirBaselineAfterManyTunnels) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  // One tunnel first, so that lazily opened library descriptors are part of the baseline.
  {
    auto warm = run_async(jump(env.password_opts(), "127.0.0.1", target.port()));
    ASSERT_TRUE(warm);
    Client c(warm->listener.port());
    c.send_all("Ex");
    EXPECT_EQ(c.recv_n(1), "x");
  }
  std::this_thread::sleep_for(300ms);
  // The baseline is taken after the warm-up tunnel and a pause, so the descriptors it leaves open
  // are included.
  const std::size_t baseline = open_fd_count();

  // Ten workers at a time, each with tunnels of its own: 500 logins one after the other would take
  // minutes of the jump host's time.
  OutputCapture cap;
  constexpr int workers = 10;
  std::atomic<int> next{0}, failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      // The shared counter hands out each index from 0 to cycles - 1 once across all workers. Odd
      // indexes log in with a password, even ones with a key.
      for (int i = next++; i < cycles; i = next++) {
        auto tunnel = run_async(jump(i % 2 ? env.password_opts() : env.key_opts(), "127.0.0.1", target.port()));
        if (!tunnel) {
          ++failures;
          continue;
        }
        Client c(tunnel->listener.port());
        c.send_all("Eok");
        if (c.recv_n(2) != "ok") ++failures;
        // Every third cycle the tunnel closes under a connection that is still open.
        if (i % 3 != 0) {
          c.shutdown_write();
          if (!c.recv_to_eof().empty()) ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // This allows up to 10 s for closing tunnels to release their descriptors before the final
  // comparison.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (open_fd_count() > baseline && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  cap.stop();
  EXPECT_EQ(open_fd_count(), baseline);
  EXPECT_EQ(cap.err(), "");
}

}  // namespace
}  // namespace morvik::ssh::testing
