// Start-up: assemble the shell, build the embedded configuration on its own thread, then hand the
// process to the event loop.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/fetch_key.hpp"
#include "base/output.hpp"
#include "config/embedded_config.hpp"
#include "menu/menu.hpp"
#include "platform/credential_store.hpp"
#include "platform/system.hpp"
#include "shell/shell.hpp"
#include "ssh/live_tunnels.hpp"

namespace {

using namespace morvik;

class Hooks final : public ShellHooks {
 public:
  void request_set_title(const std::string& window, std::string title) override {
    shell::post_set_title(window, std::move(title));
  }
  std::expected<std::string, std::string> fetch_key() override {
    if (!store_) store_ = platform::secret_service_store();
    KeySources sources{*store_, platform::login_name(), platform::secure_random};
    return morvik::fetch_key(sources);
  }

 private:
  std::unique_ptr<platform::CredentialStore> store_;
};

// A closed window's connection is let go on the task pool (closing a pool may block), retrying
// while a command holds the state's lock.
boost::asio::awaitable<void> release_binding(AppState& state, std::string label) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::optional<adapters::AdapterEnum> released;
    if (state.release_window(label, released)) co_return;
    boost::asio::steady_timer timer(ex, std::chrono::milliseconds(25));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

struct ConfigThread {
  std::optional<shell::EmbeddedConfig> result;

  static void* body(void* self) {
    auto* t = static_cast<ConfigThread*>(self);
    try {
      t->result = config::build();
    } catch (...) {
      t->result.reset();
    }
    return nullptr;
  }
};

[[noreturn]] void die(const std::string& line) {
  print_err(line);
  std::exit(101);
}

shell::EmbeddedConfig build_config_on_thread() {
  constexpr std::size_t stack_size = std::size_t{8} << 20;
  ConfigThread job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &ConfigThread::body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "gen-config");
  pthread_join(thread, nullptr);
  if (!job.result) die("the generated configuration failed during its creation");
  return std::move(*job.result);
}

}  // namespace

int main(int argc, char** argv) {
  // The app takes no arguments: only --automation (a WebDriver session drives the app) is read,
  // and nothing else is handed on, so a launcher passing a file or an option still gets a window
  // instead of the toolkit refusing to start.
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }
  char* args[] = {argv[0], nullptr};

  boost::asio::thread_pool tasks(4);
  Hooks hooks;

  shell::Builder builder;
  // The one AppState, owned by the command layer's handler.
  static AppState state;
  // The page-command handler.
  static CommandLayer commands(state, hooks, tasks.get_executor());
  builder.invoke_handler([](Invocation inv) { return commands.invoke_handler(std::move(inv)); });
  builder.on_window_closed([&tasks](const std::string& label) {
    boost::asio::co_spawn(tasks, release_binding(state, label), boost::asio::detached);
  });
  // The setup hook: the menu, once.
  builder.setup([](shell::App& app) -> std::expected<void, shell::ShellError> {
    auto r = menu::customize(app);
    if (!r) return std::unexpected(shell::ShellError{r.error().message});
    return {};
  });
  // The configuration, built on its own thread.
  shell::EmbeddedConfig config = build_config_on_thread();
  // The event loop.
  auto status = shell::run(std::move(builder), std::move(config), {automation, 1, args});
  if (!status) die("error while running the application: " + status.error().message);
  // The windows' connections may still be bound, being let go on the task pool, or held by a
  // running query, and _Exit runs no destructor: close their tunnels here, so each jump host sees
  // its session end rather than a dropped connection. Bounded, so that a jump host that stopped
  // answering cannot hold the quit up.
  ssh::close_all_tunnels(std::chrono::seconds(2));
  std::fflush(stdout);
  std::_Exit(*status);
}
