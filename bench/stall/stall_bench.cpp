// How long the app's main thread is held while its page sends a command with a big body: the real
// shell, embedded configuration and command layer, a tick every 5 ms on the main loop, and the
// calls made from inside the page the way bridge.js makes them (a POST of a JSON text). The
// reference is the same calls with a 1 KB body, in the same run. The longest gap between two ticks,
// from the call until a while after its reply was read, is the call's stall.
//
//   stall_bench [MB] [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <boost/asio/thread_pool.hpp>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "config/embedded_config.hpp"
#include "shell/shell.hpp"

namespace {

using namespace morvik;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class Hooks final : public ShellHooks {
 public:
  void request_set_title(const std::string& window, std::string title) override {
    shell::post_set_title(window, std::move(title));
  }
  std::expected<std::string, std::string> fetch_key() override { return std::unexpected("no key in the benchmark"); }
};

// One call, made in the page: `template` is the argument object's JSON, each "@" in its texts
// standing for `bytes` letters. Resolves to the reply's status and its first characters.
constexpr std::string_view call_body = R"(
window.__filler ??= {}
const text = (window.__filler[bytes] ??= 'x'.repeat(bytes))
const args = JSON.parse(template)
for (const key of Object.keys(args)) {
  if (typeof args[key] === 'string') args[key] = args[key].replace('@', () => text)
}
const response = await fetch('morvik://localhost/__ipc/' + command, {
  method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(args)})
const reply = await response.text()
return response.status + ' ' + reply.slice(0, 160)
)";

struct Step {
  std::string command;
  std::string args;  // the template
  double bytes = 0;
  bool measured = false;
};

struct Outcome {
  double stall = 0;  // ms
  double call = 0;   // ms, from the call to its reply read in the page
};

constexpr int settle_ms = 300;  // after a reply: work the shell does once it has answered counts too

class Bench {
 public:
  Bench(long megabytes, int rounds) : megabytes_(megabytes) {
    steps_.push_back({"fs:mkdir", R"({"path":"data","recursive":true})", 0, false});
    const std::string sqlite =
        R"({"driver":"SQLite","host":"","port":0,"user":"","password":"","filepath":":memory:"})";
    steps_.push_back({"adapter_connect", R"({"title":"stall","sshOpts":null,"driverOpts":)" + sqlite + "}", 0, false});
    for (int r = 0; r < rounds; ++r) {
      for (const auto& [command, args] : calls) {
        steps_.push_back({command, args, 1024, true});
        steps_.push_back({command, args, static_cast<double>(megabytes) * 1e6, true});
      }
    }
  }

  // Main thread, once the configured window exists.
  void start() {
    g_timeout_add(
        5, [](gpointer self) -> gboolean { return static_cast<Bench*>(self)->tick(), G_SOURCE_CONTINUE; }, this);
    g_timeout_add(
        100, [](gpointer self) -> gboolean { return static_cast<Bench*>(self)->wait_for_page(); }, this);
  }

 private:
  static constexpr std::pair<const char*, const char*> calls[] = {
      {"fs:write_text_file", R"({"path":"data/stall.txt","contents":"@"})"},
      {"adapter_query", R"({"query":"SELECT 1 /* @ */","database":null})"},
  };

  void tick() {
    const auto now = Clock::now();
    stall_ = std::max(stall_, ms_between(last_tick_, now));
    last_tick_ = now;
  }

  gboolean wait_for_page() {
    if (!view_) view_ = find_view();
    if (!view_ || webkit_web_view_is_loading(view_)) return G_SOURCE_CONTINUE;
    // The page's own start-up (the profile file) is over well within this.
    g_timeout_add(
        1000, [](gpointer self) -> gboolean { return static_cast<Bench*>(self)->next(), G_SOURCE_REMOVE; }, this);
    return G_SOURCE_REMOVE;
  }

  static WebKitWebView* find_view() {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* found = nullptr;
    for (GList* w = windows; w && !found; w = w->next) {
      if (!GTK_IS_BIN(w->data)) continue;
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
      if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return found;
  }

  void next() {
    if (at_ == steps_.size()) return finish();
    const Step& step = steps_[at_];
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "command", g_variant_new_string(step.command.c_str()));
    g_variant_builder_add(&args, "{sv}", "template", g_variant_new_string(step.args.c_str()));
    g_variant_builder_add(&args, "{sv}", "bytes", g_variant_new_double(step.bytes));
    stall_ = 0;
    last_tick_ = Clock::now();
    started_ = last_tick_;
    const std::string body(call_body);
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer self) {
          static_cast<Bench*>(self)->answered(WEBKIT_WEB_VIEW(view), result);
        },
        this);
  }

  void answered(WebKitWebView* view, GAsyncResult* result) {
    const double call = ms_between(started_, Clock::now());
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
    std::string reply = "no reply";
    if (value) {
      char* text = jsc_value_to_string(value);
      reply = text;
      g_free(text);
      g_object_unref(value);
    } else if (error) {
      reply = error->message;
      g_error_free(error);
    }
    const Step& step = steps_[at_];
    if (!reply.starts_with("200 ")) {
      std::fprintf(stderr, "%s (%.0f bytes) failed: %s\n", step.command.c_str(), step.bytes, reply.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
    call_ms_ = call;
    g_timeout_add(
        settle_ms, [](gpointer self) -> gboolean { return static_cast<Bench*>(self)->settled(), G_SOURCE_REMOVE; },
        this);
  }

  void settled() {
    const Step& step = steps_[at_];
    if (step.measured) {
      auto& runs = step.bytes > 1e5 ? big_[step.command] : small_[step.command];
      runs.push_back({stall_, call_ms_});
      std::printf("  %-18s %9.0f bytes: call %6.0f ms, longest main-thread stall %5.0f ms\n", step.command.c_str(),
                  step.bytes, call_ms_, stall_);
      std::fflush(stdout);
    }
    ++at_;
    next();
  }

  static double median(std::vector<Outcome> runs, double Outcome::*field) {
    std::sort(runs.begin(), runs.end(), [&](const Outcome& a, const Outcome& b) { return a.*field < b.*field; });
    return runs.empty() ? 0 : runs[runs.size() / 2].*field;
  }
  static double longest(const std::vector<Outcome>& runs) {
    double out = 0;
    for (const auto& r : runs) out = std::max(out, r.stall);
    return out;
  }

  void finish() {
    std::printf("\nlongest main-thread stall (median of the rounds, and the worst)\n");
    for (const auto& [command, args] : calls) {
      const auto& big = big_[command];
      const auto& small = small_[command];
      std::printf("  %-18s %ld MB: %5.0f ms (worst %5.0f, call %6.0f ms); 1 KB: %3.0f ms (worst %3.0f)\n", command,
                  megabytes_, median(big, &Outcome::stall), longest(big), median(big, &Outcome::call),
                  median(small, &Outcome::stall), longest(small));
    }
    std::printf("  the shell's peak memory: %.0f MB\n", peak_mb());
    std::fflush(stdout);
    // As the app itself does: no destructors after the loop (the windows, the command pool).
    std::_Exit(0);
  }

  // The most this process (the shell, not the page's web process) ever held resident.
  static double peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024;
    }
    return 0;
  }

  long megabytes_;
  std::vector<Step> steps_;
  std::size_t at_ = 0;
  WebKitWebView* view_ = nullptr;
  double stall_ = 0;
  double call_ms_ = 0;
  Clock::time_point last_tick_ = Clock::now();
  Clock::time_point started_ = Clock::now();
  std::map<std::string, std::vector<Outcome>, std::less<>> big_, small_;
};

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  char* args[] = {argv[0], nullptr};

  boost::asio::thread_pool tasks(4);
  Hooks hooks;
  static AppState state;
  static CommandLayer commands(state, hooks, tasks.get_executor());
  static Bench bench(megabytes, rounds);

  shell::Builder builder;
  builder.invoke_handler([](Invocation inv) { return commands.invoke_handler(std::move(inv)); });
  builder.setup([](shell::App&) -> std::expected<void, shell::ShellError> {
    bench.start();
    return {};
  });
  std::printf("a %ld MB body against a 1 KB one, %d rounds\n", megabytes, rounds);
  auto status = shell::run(std::move(builder), config::build(), {false, 1, args});
  if (!status) {
    std::fprintf(stderr, "the app did not run: %s\n", status.error().message.c_str());
    return 1;
  }
  return 1;  // the loop ended before the benchmark did
}
