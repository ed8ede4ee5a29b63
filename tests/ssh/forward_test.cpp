// Forwarding through the tunnel to a local target, the tunnel's end, and connect_adapter with a
// tunnel in front of the driver.

#include <algorithm>
#include <csignal>
#include <map>
#include <random>
#include <tuple>

#include <unistd.h>

#include "adapters/connect.hpp"
#include "ssh/live_tunnels.hpp"
#include "ssh_test_support.hpp"

namespace morvik::ssh::testing {
namespace {

using namespace std::chrono_literals;

Tunnel open_tunnel(SshOpts opts, std::uint32_t target_port) {
  auto t = run_async(jump(std::move(opts), "127.0.0.1", target_port));
  EXPECT_TRUE(t) << (t ? "" : t.error().message);
  if (!t) throw std::runtime_error("no tunnel");
  return std::move(*t);
}

// Seeding a Mersenne Twister with `seed` makes each seed give the same payload on every run. Each
// byte is one 32-bit draw narrowed to char.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Sends `payload` through an echo connection and reads it back, then ends the connection from the
// client's side.
void echo_round_trip(Client& c, const std::string& payload) {
  // The first byte picks what the target does with the rest of the stream; with "E" it sends
  // everything back, which the checks below depend on.
  c.send_all("E");
  // The payload is written on its own thread while this one reads. Writing 300000 bytes before
  // reading any could fill the buffers in both directions and leave each side blocked on the
  // other.
  std::thread writer([&] {
    c.send_all(payload);
    // The half-close lets the echo finish its reply, so recv_to_eof returns once every byte has
    // come back.
    c.shutdown_write();
  });
  std::string back = c.recv_to_eof();
  writer.join();
  // Comparing sizes first makes a mismatch report two lengths instead of printing whole payloads.
  EXPECT_EQ(back.size(), payload.size());
  EXPECT_TRUE(back == payload);
}

// The jump host's log grows across tests, so callers either compare with a count taken earlier or
// wait for an exact value.
std::size_t log_count(const SshEnv& env, const std::string& needle) { return count_of(read_file(env.log), needle); }

// Waits until `pred` holds or `wait` passes.
template <class F>
bool eventually(F pred, std::chrono::milliseconds wait = 5000ms) {
  // The deadline is checked only after pred fails, so pred is tried at least once even with a zero
  // wait, and then every 10 ms.
  auto until = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// One echo of 300000 seeded bytes, then both sides close. The jump host must log the channel once,
// and the tunnel must print only the channel-open line with nothing on stderr.
TEST(SshForward, CarriesBothDirectionsAndEndsQuietlyWhenBothSidesClose) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  Tunnel tunnel = open_tunnel(env.password_opts(), target.port());
  const auto port = tunnel.listener.port();
  OutputCapture cap;
  {
    Client c(port);
    echo_round_trip(c, random_bytes(300000, 1));
  }
  // The channel's originator is the listener, not the client's own address.
  const std::string originator =
      "originator 127.0.0.1 port " + std::to_string(port) + ", target 127.0.0.1 port " + std::to_string(target.port());
  // The jump host writes its log on its own schedule, so this polls instead of reading the log
  // once.
  EXPECT_TRUE(eventually([&] { return log_count(env, originator) == 1; })) << originator;
  // This gives the tunnel time to print anything about the closed connection before the capture
  // stops; later output would go unseen.
  std::this_thread::sleep_for(200ms);
  cap.stop();
  EXPECT_EQ(cap.out(), "DEBUG: Channel open to target host\n");
  EXPECT_EQ(cap.err(), "");
}

// All six clients connect before any of them sends, so six connections are open at once. Sizes run
// from 20000 to 25000 bytes with seeds 10 to 15, and the target must accept six connections, one
// per channel.
TEST(SshForward, EveryConnectionGetsAChannelOfItsOwn) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  Tunnel tunnel = open_tunnel(env.key_opts(), target.port());
  OutputCapture cap;
  constexpr int n = 6;
  std::vector<Client> clients;
  for (int i = 0; i < n; ++i) clients.emplace_back(tunnel.listener.port());
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    // `i` is captured by value. A reference would let each thread read the loop variable after it
    // has moved on.
    threads.emplace_back([&, i] { echo_round_trip(clients[i], random_bytes(20000 + 1000 * i, 10 + i)); });
  }
  for (auto& t : threads) t.join();
  // Destroying the clients closes their sockets, so any close messages are printed before the
  // capture stops.
  clients.clear();
  std::this_thread::sleep_for(200ms);
  cap.stop();
  EXPECT_EQ(count_of(cap.out(), "DEBUG: Channel open to target host\n"), std::size_t{n});
  EXPECT_EQ(target.accepted(), n);
  EXPECT_EQ(cap.err(), "");
}

TEST(SshForward, RefusedChannelEndsTheTunnelAndItsOpenConnections) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  Tunnel tunnel = open_tunnel(env.password_opts(), target.port());
  const auto port = tunnel.listener.port();
  OutputCapture cap;
  // A connection whose channel is already carrying data, shown by the ping coming back, before the
  // target goes away.
  Client open(port);
  open.send_all("E");
  open.send_all("ping");
  EXPECT_EQ(open.recv_n(4), "ping");

  // The jump host can no longer reach the target, so it refuses the next channel.
  target.stop_listening();
  Client refused(port);
  // The refused client gets its end with no bytes at all.
  EXPECT_TRUE(refused.sees_end(5000ms));
  EXPECT_EQ(refused.recv_to_eof(), "");
  // The refusal ends the whole tunnel: the connection that was working also ends, and the listener
  // stops accepting.
  EXPECT_TRUE(open.sees_end(5000ms));
  EXPECT_TRUE(becomes_refused(port, 5000ms));
  cap.stop();
  // One channel-open line for `open` and one close signal; the refusal itself prints nothing.
  EXPECT_EQ(cap.out(), "DEBUG: Channel open to target host\nReceived close signal\n");
  EXPECT_EQ(cap.err(), "");
}

TEST(SshForward, JumpHostThatForbidsForwardingEndsTheTunnelAtTheFirstConnection) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  SshOpts opts = env.password_opts();
  // nofwd_port leads to a jump host that accepts the login but forbids forwarding. open_tunnel
  // succeeds, so the refusal only shows up at the first connection.
  opts.port = env.nofwd_port;
  Tunnel tunnel = open_tunnel(opts, target.port());
  OutputCapture cap;
  Client c(tunnel.listener.port());
  EXPECT_TRUE(c.sees_end(5000ms));
  EXPECT_TRUE(becomes_refused(tunnel.listener.port(), 5000ms));
  cap.stop();
  EXPECT_EQ(cap.out(), "");
  // The target is never reached, and the tunnel prints nothing.
  EXPECT_EQ(target.accepted(), 0);
}

TEST(SshForward, ReleasingTheLastHandleClosesConnectionsSessionAndListener) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  Tunnel tunnel = open_tunnel(env.password_opts(), target.port());
  const auto port = tunnel.listener.port();
  // Goodbyes from earlier sessions stay in the shared log, so only lines added after this count
  // taken now are compared.
  const std::size_t goodbyes = log_count(env, "Disconnected by User");
  OutputCapture cap;
  Client a(port), b(port);
  for (Client* c : {&a, &b}) {
    c->send_all("Eping");
    EXPECT_EQ(c->recv_n(4), "ping");
  }
  // The tunnel stays open while any copy of its handle lives. Releasing the original while `copy`
  // still holds it must not close anything.
  std::shared_ptr<void> copy = tunnel.handle;
  tunnel.handle.reset();
  // A copy still holds the tunnel open.
  std::this_thread::sleep_for(100ms);
  a.send_all("pong");
  EXPECT_EQ(a.recv_n(4), "pong");

  copy.reset();
  EXPECT_TRUE(a.sees_end(5000ms));
  EXPECT_TRUE(b.sees_end(5000ms));
  EXPECT_TRUE(becomes_refused(port, 5000ms));
  EXPECT_TRUE(eventually([&] { return log_count(env, "Disconnected by User") > goodbyes; }));
  cap.stop();
  // Two close signals, one for each of the connections a and b.
  EXPECT_EQ(count_of(cap.out(), "Received close signal\n"), 2u);
  EXPECT_EQ(cap.err(), "");
}

// At quit the windows may still hold their connections (a binding, a running query's copy): the
// exit closes their tunnels anyway, each once, and has done so by the time the call returns.
TEST(SshForward, ClosingAllTunnelsEndsThemWhileTheirHandlesAreHeld) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  Tunnel first = open_tunnel(env.password_opts(), target.port());
  Tunnel second = open_tunnel(env.key_opts(), target.port());
  std::shared_ptr<void> query_copy = first.handle;
  // The two SSH sessions, one per tunnel, are this process's local ports connected to the jump
  // host's port.
  const auto sessions = local_ports_connected_to(env.port);
  ASSERT_EQ(sessions.size(), 2u);
  // The jump host's log outlives this test, and an earlier session may have had the same port:
  // count the goodbyes written after this point.
  std::map<std::uint16_t, std::size_t> earlier;
  const auto goodbyes_of = [&](std::uint16_t session) {
    return log_count(env, "Received disconnect from 127.0.0.1 port " + std::to_string(session) +
                              ":11: Disconnected by User") -
           earlier[session];
  };
  for (auto session : sessions) earlier[session] = goodbyes_of(session);
  OutputCapture cap;
  Client a(first.listener.port()), b(second.listener.port());
  for (Client* c : {&a, &b}) {
    c->send_all("Eping");
    EXPECT_EQ(c->recv_n(4), "ping");
  }

  // Both handles and query_copy are still held here. The call must still end both tunnels within
  // 2000 ms and return true.
  EXPECT_TRUE(close_all_tunnels(2000ms));
  // The threads have ended: nothing is left to wait for.
  EXPECT_TRUE(port_refuses(first.listener.port()));
  EXPECT_TRUE(port_refuses(second.listener.port()));
  // Both sessions to the jump host are closed as well, so no local port stays connected to it.
  EXPECT_TRUE(local_ports_connected_to(env.port).empty());
  EXPECT_TRUE(a.sees_end(1000ms));
  EXPECT_TRUE(b.sees_end(1000ms));
  for (auto session : sessions) EXPECT_TRUE(eventually([&] { return goodbyes_of(session) == 1; })) << session;

  // Asking again, and the handles going later, close nothing a second time.
  EXPECT_TRUE(close_all_tunnels(2000ms));
  first.handle.reset();
  query_copy.reset();
  second.handle.reset();
  std::this_thread::sleep_for(200ms);
  cap.stop();
  EXPECT_EQ(count_of(cap.out(), "Received close signal\n"), 2u);
  EXPECT_EQ(cap.err(), "");
  for (auto session : sessions) EXPECT_EQ(goodbyes_of(session), 1u) << session;
}

TEST(SshForward, TargetPortGoesOutWithAllItsBits) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  // 65536 + p: a jump host that read only 16 bits would reach the target.
  const std::uint32_t wide = 65536u + target.port();
  const std::size_t refusals = log_count(env, "invalid target port");
  // The uint32_t target_port goes to jump unchanged. The tunnel must end at the first connection
  // without touching the target, and the jump host logs another "invalid target port".
  Tunnel tunnel = open_tunnel(env.password_opts(), wide);
  Client c(tunnel.listener.port());
  EXPECT_TRUE(c.sees_end(5000ms));
  EXPECT_EQ(target.accepted(), 0);
  EXPECT_TRUE(becomes_refused(tunnel.listener.port(), 5000ms));
  EXPECT_TRUE(eventually([&] { return log_count(env, "invalid target port") > refusals; }));
}

// The processes on the jump host's side of this process's session to `ssh_port`: the sshd children
// that serve it, found through the socket they hold.
std::vector<int> session_server_pids(std::uint16_t ssh_port) {
  namespace fs = std::filesystem;
  // Collects the socket inodes from an fd directory. A link reads "socket:[N]", and substr(8, size
  // - 9) keeps N by dropping the 8-character prefix and the closing bracket. Errors go to ec, so
  // an unreadable directory or link adds nothing.
  auto inodes_of = [](const fs::path& fd_dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(fd_dir, ec)) {
      std::string target = fs::read_symlink(e.path(), ec).string();
      if (target.starts_with("socket:[")) out.push_back(target.substr(8, target.size() - 9));
    }
    return out;
  };
  const auto mine = inodes_of("/proc/self/fd");
  // Rows of /proc/net/tcp: local and remote address as hex ip:port, ..., the inode in field 10.
  std::istringstream tcp(read_file("/proc/net/tcp"));
  std::string line;
  // This skips the header row.
  std::getline(tcp, line);
  std::vector<std::tuple<unsigned, unsigned, std::string>> conns;
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // Ports are the hex after the colon, so "0100007F:0016" gives port 22. Only /proc/net/tcp, the
    // IPv4 table, is read.
    conns.emplace_back(std::stoul(local.substr(local.find(':') + 1), nullptr, 16),
                       std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16), inode);
  }
  // This is the local port of this process's connection to ssh_port, found by matching the row's
  // inode with one of ours. If several rows match, the last one wins; 0 means none matched.
  unsigned our_port = 0;
  for (auto& [lp, rp, inode] : conns) {
    if (rp == ssh_port && std::find(mine.begin(), mine.end(), inode) != mine.end()) our_port = lp;
  }
  std::string server_inode;
  for (auto& [lp, rp, inode] : conns) {
    // The same connection seen from the jump host's end: local port ssh_port, remote port ours.
    // Both ends are on this machine. The our_port != 0 check keeps an unmatched 0 from selecting a
    // row.
    if (lp == ssh_port && rp == our_port && our_port != 0) server_inode = inode;
  }
  std::vector<int> pids;
  if (server_inode.empty()) return pids;
  std::error_code ec;
  // Every all-digit /proc entry is a process. Each one holding the server's socket is collected,
  // and there may be more than one.
  for (auto& p : fs::directory_iterator("/proc", ec)) {
    const std::string name = p.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto inodes = inodes_of(p.path() / "fd");
    if (std::find(inodes.begin(), inodes.end(), server_inode) != inodes.end()) pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST(SshForward, SessionEndedByTheJumpHostFailsItsConnectionsAndEndsTheTunnel) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  Tunnel tunnel = open_tunnel(env.password_opts(), target.port());
  const auto port = tunnel.listener.port();
  Client open(port);
  open.send_all("Eping");
  ASSERT_EQ(open.recv_n(4), "ping");

  auto pids = session_server_pids(env.port);
  ASSERT_FALSE(pids.empty()) << "no sshd process found for this session";
  OutputCapture cap;
  for (int pid : pids) {
    // This keeps the test from killing itself if its own pid shows up in the list.
    if (pid != ::getpid()) ::kill(pid, SIGKILL);
  }
  EXPECT_TRUE(open.sees_end(5000ms));
  // A connection made after the session died also ends, and then the listener closes.
  Client later(port);
  EXPECT_TRUE(later.sees_end(5000ms));
  EXPECT_TRUE(becomes_refused(port, 5000ms));
  cap.stop();
  // Exactly one copy error, from the connection that was open when the session died; stdout stays
  // empty.
  EXPECT_EQ(count_of(cap.err(), "Error during bidirectional copy: "), 1u) << cap.err();
  EXPECT_EQ(cap.out(), "");
}

// connect_adapter with the real tunnel and a stand-in for the SQLite driver.
class FakeAdapter : public adapters::Adapter {
 public:
  // Fails if ever called; these tests never query through this adapter.
  adapters::awaitable<Result<adapters::QueryResult>> query(std::string, std::optional<std::string>) override {
    co_return fail(AppError::from("not used"));
  }
  adapters::awaitable<Result<bool>> disconnect() override { co_return true; }
};

TEST(SshAdapter, TunnelOpensBeforeTheDriverAndLivesAsLongAsTheAdapter) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  std::optional<adapters::AdapterOpts> seen;
  // The first entry opens the tunnel with the real jump. The MySQL factory fails if reached, and
  // the SQLite factory records the options it gets and returns a FakeAdapter.
  adapters::Drivers drivers{ssh::jump,
                            [](adapters::AdapterOpts) -> adapters::awaitable<Result<adapters::AdapterEnum>> {
                              co_return fail(AppError::from("mysql not expected"));
                            },
                            [&seen](adapters::AdapterOpts o) -> adapters::awaitable<Result<adapters::AdapterEnum>> {
                              seen = o;
                              co_return adapters::AdapterEnum::sqlite(std::make_shared<FakeAdapter>());
                            }};
  adapters::AdapterOpts opts{adapters::DriverType::SQLite, "127.0.0.1", target.port(), "u", "p", ":memory:"};

  OutputCapture cap;
  auto adapter = run_async(adapters::connect_adapter(opts, env.password_opts(), drivers));
  cap.stop();
  ASSERT_TRUE(adapter) << adapter.error().error;
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->host, "127.0.0.1");
  // The driver gets the listener's port instead of the target's, while host and filepath pass
  // through unchanged.
  EXPECT_NE(seen->port, target.port());
  EXPECT_EQ(seen->filepath, ":memory:");
  EXPECT_NE(cap.out().find("DEBUG: Local listener bound to port " + std::to_string(seen->port) + "\n"),
            std::string::npos);
  const auto port = static_cast<std::uint16_t>(seen->port);

  // The listener forwards to the settings' own host and port while the adapter lives.
  std::optional<adapters::AdapterEnum> copy = *adapter;
  adapter = fail(AppError::from("released"));
  {
    Client c(port);
    echo_round_trip(c, "through the tunnel");
  }
  copy.reset();
  EXPECT_TRUE(becomes_refused(port, 5000ms));
}

// The listener's port as the tunnel printed it, or 0 when no such line was printed.
std::uint16_t listener_port_in(const std::string& out) {
  // stoul reads the digits after the prefix and stops at the newline, so "...port 41234\n" gives
  // 41234. Only the first such line is used.
  const std::string bound = "DEBUG: Local listener bound to port ";
  auto at = out.find(bound);
  if (at == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoul(out.substr(at + bound.size())));
}

TEST(SshAdapter, RealSqliteAdapterOpensBehindATunnelAndIgnoresHostAndPort) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  adapters::AdapterOpts opts{adapters::DriverType::SQLite, "127.0.0.1", target.port(), "", "", ":memory:"};
  OutputCapture cap;
  // The real SQLite driver opens ":memory:" and answers a query. While the adapter lives, the
  // listener it was given still accepts connections.
  auto adapter = run_async(adapters::connect_adapter(opts, env.password_opts()));
  ASSERT_TRUE(adapter) << adapter.error().error;
  auto result = run_async(adapter->query("SELECT 1", std::nullopt));
  cap.stop();
  EXPECT_TRUE(result) << (result ? "" : result.error().error);
  auto port = listener_port_in(cap.out());
  ASSERT_NE(port, 0);
  EXPECT_FALSE(port_refuses(port));
  adapter = fail(AppError::from("released"));
  EXPECT_TRUE(becomes_refused(port, 5000ms));
}

TEST(SshAdapter, UnknownDriverAfterTheTunnelReleasesIt) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  Target target;
  // PostgreSQL has no driver here: the tunnel still opens first, and the failure that follows must
  // release it.
  adapters::AdapterOpts opts{adapters::DriverType::PostgreSQL, "127.0.0.1", target.port(), "", "", ""};
  OutputCapture cap;
  auto adapter = run_async(adapters::connect_adapter(opts, env.password_opts()));
  cap.stop();
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().error, "Unable to connect: unknown driver!");
  auto port = listener_port_in(cap.out());
  ASSERT_NE(port, 0);
  // The search starts at the listener line, so the error must be printed after the tunnel opened.
  EXPECT_NE(cap.out().find("Error: Unable to connect: unknown driver!\n",
                           cap.out().find("DEBUG: Local listener bound to port ")),
            std::string::npos);
  EXPECT_TRUE(becomes_refused(port, 5000ms));
}

TEST(SshAdapter, TunnelFailureIsTheReply) {
  MORVIK_REQUIRE_SSH(env);
  TempDataHome home;
  SshOpts bad = env.password_opts();
  bad.password += "-wrong";
  // Port 1 is never contacted, because authentication fails before any channel is opened.
  adapters::AdapterOpts opts{adapters::DriverType::SQLite, "127.0.0.1", 1, "", "", ":memory:"};
  OutputCapture cap;
  auto adapter = run_async(adapters::connect_adapter(opts, bad));
  cap.stop();
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().error, "Failed to authenticate with the jump host");
  EXPECT_EQ(count_of(cap.out(), "Error: Failed to authenticate with the jump host\n"), 1u);
  // The wrong password never appears in the output.
  EXPECT_EQ(cap.out().find(bad.password), std::string::npos);
  EXPECT_EQ(cap.err(), "");
}

// The MySQL client reaches its server only through the tunnel. Needs the MySQL test server as well;
// without it the test is skipped, also in CI, since that server belongs to another service script.
TEST(SshMysql, QueriesRunThroughTheTunnel) {
  MORVIK_REQUIRE_SSH(env);
  const char* port = std::getenv("MORVIK_TEST_MYSQL_PORT");
  const char* user = std::getenv("MORVIK_TEST_MYSQL_USER");
  const char* password = std::getenv("MORVIK_TEST_MYSQL_PASSWORD");
  // Without all three variables the test is skipped instead of failing.
  if (!port || !user || !password) GTEST_SKIP() << "MySQL test server not configured";
  TempDataHome home;
  adapters::AdapterOpts opts{
      adapters::DriverType::MySQL, "127.0.0.1", static_cast<std::uint32_t>(std::stoul(port)), user, password, ""};
  OutputCapture cap;
  auto adapter = run_async(adapters::connect_adapter(opts, env.key_opts()));
  ASSERT_TRUE(adapter) << adapter.error().error;
  auto result = run_async(adapter->query("SELECT 1 AS one", std::nullopt));
  EXPECT_TRUE(result) << (result ? "" : result.error().error);
  cap.stop();
  EXPECT_GE(count_of(cap.out(), "DEBUG: Channel open to target host\n"), 1u);
  // The MySQL password must appear on neither stream.
  EXPECT_EQ(cap.out().find(password), std::string::npos);
  EXPECT_EQ(cap.err().find(password), std::string::npos);
}

}  // namespace
}  // namespace morvik::ssh::testing
