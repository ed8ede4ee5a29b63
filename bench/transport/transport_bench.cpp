// How a big page-command reply travels to the page: the morvik:// scheme the bridge uses today
// (fetch, response.text(), JSON.parse) against a script message with reply (postMessage's promise,
// JSON.parse), for the same adapter_query reply made by the real command layer over an in-memory
// SQLite connection. Interleaved rounds; the medians are printed with the goal.
//
//   transport_bench [ROUNDS] [ROWS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
#include "shell/gtk/gtk_shell.hpp"

namespace morvik::shell {
// Makes shell::Ref release a WebKitScriptMessageReply with its own unref function, so pending
// replies can be held in Ref like the other handles here.
template <>
struct Unref<WebKitScriptMessageReply> {
  void operator()(WebKitScriptMessageReply* p) const { webkit_script_message_reply_unref(p); }
};
}  // namespace morvik::shell

namespace {

using namespace morvik;
using shell::Ref;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The query of bench/reply: integers, reals, texts and NULLs from a recursive count.
std::string bench_query(long rows) {
  // The recursive count yields i from 1 to `rows`, one row each with ten columns. Because the base
  // case always yields 1, `rows` of 1 or less still gives one row.
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
         ")\n"
         "SELECT i AS c0, i * 2 AS c1, i * 0.5 AS c2, 'row ' || i AS c3, NULL AS c4,\n"
         "  hex(i) AS c5, i % 7 AS c6, 'text ' || (i * 31 % 1000) AS c7, i - 5000 AS c8, length('x' || i) AS c9\n"
         "FROM n";
}

// The page: the two roads of one command call, timed on the page's clock from the call to the
// parsed reply. Every text is compared with the first one received, outside the timing.
constexpr std::string_view page_html = R"(<!doctype html><meta charset="utf-8"><title>transport</title>
<script>
let reference = null
async function ask(road, command, args) {
  const body = JSON.stringify(args)
  if (road === 'scheme') {
    const response = await fetch('morvik://localhost/__ipc/' + command, { method: 'POST', body })
    const text = await response.text()
    if (response.status !== 200) throw new Error(command + ': ' + text)
    return text
  }
  return await window.webkit.messageHandlers.morvik.postMessage({ command, body, road })
}
window.connect = async () => {
  const driverOpts = { driver: 'SQLite', host: '', port: 0, user: '', password: '', filepath: ':memory:' }
  return JSON.parse(await ask('scheme', 'adapter_connect', { title: 'bench', sshOpts: null, driverOpts }))
}
window.bench = async (road, query) => {
  const start = performance.now()
  const text = await ask(road, 'adapter_query', { query, database: null })
  const received = performance.now()
  const value = JSON.parse(text)
  const parsed = performance.now()
  // The texts differ only in the query's elapsed_ms, which comes first.
  const rest = text.slice(text.indexOf(',"num_rows":'))
  if (reference === null) reference = rest
  return { total: parsed - start, text: received - start, parse: parsed - received,
           length: text.length, rows: value.rows.length, same: rest === reference }
}
</script>)";

// Title requests are dropped and no key is ever available, which is enough for adapter_connect and
// adapter_query.
class NoShell final : public ShellHooks {
 public:
  void request_set_title(const std::string&, std::string) override {}
  std::expected<std::string, std::string> fetch_key() override { return std::unexpected("no key in the benchmark"); }
};

// Both message roads go through the same script message handler and differ only in how the shell
// builds the JSC string. The order must match road_names, figures_ and the labels in report().
enum class Road { Scheme, MessageString, MessageBytes };
constexpr Road roads[] = {Road::Scheme, Road::MessageString, Road::MessageBytes};
constexpr std::string_view road_names[] = {"scheme", "string", "bytes"};

struct Figures {
  double total = 0;     // page: call to parsed reply
  double to_text = 0;   // page: call to the reply text
  double parse = 0;     // page: JSON.parse
  // For the message roads, the time from receipt to reply text starts when on_message calls
  // dispatch, after the message's three properties have been read.
  double back_end = 0;  // shell: command received to reply text made (query + reply text)
  double handover = 0;  // shell, main thread: handing the text to WebKit
  double made = 0;      // the part of it making the JSC string
  double stall = 0;     // shell, main thread: the longest gap between 10 ms ticks
};

// The shell's side of one call's reply, run on the main thread once the command layer answers.
using Deliver = std::move_only_function<void(Reply)>;

// Drives the benchmark on the main loop in this order. start() serves the page and registers both
// roads. The page's load-finished event triggers connect(), which opens the SQLite connection and
// builds plan_. next() and run_step() then go through plan_ one call at a time. report() and
// stop() end the loop. Every figure of one call is written into the members below before run_step
// reads it.
class Bench {
 public:
  Bench(CommandLayer& commands, int rounds, long rows)
      : commands_(commands), rounds_(rounds), query_(bench_query(rows)) {}

  // Must run before gtk_main. The scheme and the message handler have to exist before the page
  // loads.
  void start(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(
        context, "morvik",
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Bench*>(self)->on_request(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "morvik");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "morvik");

    Ref<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The nullptr world name means the page's own world, where the script finds
    // window.webkit.messageHandlers.morvik.
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "morvik", nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::morvik",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<Bench*>(self)->on_message(message, reply);
                       // TRUE tells WebKit that the reply will be answered, here later from the
                       // dispatch callback.
                       return TRUE;
                     }),
                     this);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<Bench*>(self)->connect();
                     }),
                     this);
    // A 10 ms tick on the main loop. A gap well above 10 ms means the main thread was busy.
    g_timeout_add(
        10, [](gpointer self) -> gboolean { return static_cast<Bench*>(self)->tick(), G_SOURCE_CONTINUE; }, this);
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, "morvik://localhost/");
  }

  int status() const { return status_; }

 private:
  // Any path outside /__ipc/ gets the test page. An IPC request is kept alive by its own reference
  // until the command layer's answer is delivered.
  void on_request(WebKitURISchemeRequest* request) {
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    constexpr std::string_view ipc = "/__ipc/";
    if (!path.starts_with(ipc)) return shell::finish_request(request, 200, std::string(page_html), "text/html");
    Ref<WebKitURISchemeRequest> pending(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    dispatch(std::string(path.substr(ipc.size())), shell::request_body(request),
             [this, pending = std::move(pending)](Reply reply) {
               const auto start = Clock::now();
               // The scheme road makes no JSC string, so its `made` figure is 0.
               made_ = 0;
               shell::finish_request(pending.get(), reply.ok ? 200 : 400, std::move(reply.body), "application/json");
               handover_ = ms_between(start, Clock::now());
             });
  }

  void on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto text_of = [message](const char* name) {
      Ref<JSCValue> value(jsc_value_object_get_property(message, name));
      gchar* raw = jsc_value_to_string(value.get());
      std::string text = raw ? raw : "";
      g_free(raw);
      return text;
    };
    // "bytes" selects jsc_value_new_string_from_bytes; any other road text gets
    // jsc_value_new_string.
    const bool as_bytes = text_of("road") == road_names[static_cast<int>(Road::MessageBytes)];
    // The reply's string is made in the context WebKit handed the message in.
    Ref<JSCContext> js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    // The reply outlives this signal handler, so it is referenced here and released by Ref once
    // answered.
    Ref<WebKitScriptMessageReply> pending(webkit_script_message_reply_ref(reply));
    dispatch(text_of("command"), text_of("body"),
             [this, reply = std::move(pending), as_bytes, js = std::move(js)](Reply answer) {
               const auto start = Clock::now();
               if (!answer.ok) {
                 // An error reply rejects the page's postMessage promise with the body as its
                 // message.
                 webkit_script_message_reply_return_error_message(reply.get(), answer.body.c_str());
               } else if (as_bytes) {
                 // The body moves into a heap string owned by the GBytes, whose free function
                 // deletes it when the last reference goes.
                 auto* owned = new std::string(std::move(answer.body));
                 Ref<GBytes> bytes(g_bytes_new_with_free_func(
                     owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
                 Ref<JSCValue> value(jsc_value_new_string_from_bytes(js.get(), bytes.get()));
                 made_ = ms_between(start, Clock::now());
                 webkit_script_message_reply_return_value(reply.get(), value.get());
               } else {
                 Ref<JSCValue> value(jsc_value_new_string(js.get(), answer.body.c_str()));
                 made_ = ms_between(start, Clock::now());
                 webkit_script_message_reply_return_value(reply.get(), value.get());
               }
               // Handover covers the whole branch, string making included, so `made` is always
               // part of it.
               handover_ = ms_between(start, Clock::now());
             });
  }

  // Hands the command to the command layer and `deliver` its reply on the main thread, noting the
  // back end's time (command received to reply text made) on the way.
  void dispatch(std::string command, std::string args, Deliver deliver) {
    // Carries one reply and its figures from the thread that answers to the main thread. It is
    // freed by unique_ptr in the idle callback.
    struct Job {
      Bench* bench;
      double back_end;
      std::size_t bytes;
      Reply reply;
      Deliver deliver;
    };
    const auto received = Clock::now();
    Invocation inv{std::move(command), std::move(args), "bench", {}};
    inv.reply = [this, received, deliver = std::move(deliver)](Reply reply) mutable {
      const double back_end = ms_between(received, Clock::now());
      const std::size_t bytes = reply.body.size();
      // The figures are captured where the reply is made but applied to the Bench only on the main
      // thread. This way the timer and page callbacks never see a half-written value.
      auto* job = new Job{this, back_end, bytes, std::move(reply), std::move(deliver)};
      // With the default context, GLib runs the function at once if the caller owns the main
      // context, and otherwise queues it on the main loop.
      g_main_context_invoke(
          nullptr,
          [](gpointer data) -> gboolean {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            // Set before deliver runs, so run_step reads this call's back-end time and size once
            // the page has answered.
            job->bench->back_end_ = job->back_end;
            job->bench->sent_bytes_ = job->bytes;
            job->deliver(std::move(job->reply));
            return G_SOURCE_REMOVE;
          },
          job);
    };
    // A refused command is only reported. No reply is delivered for it.
    if (!commands_.invoke_handler(std::move(inv))) std::fprintf(stderr, "transport: the command was not taken\n");
  }

  void tick() {
    const auto now = Clock::now();
    // Keeps the longest gap since run_step last reset stall_ and last_tick_.
    stall_ = std::max(stall_, ms_between(last_tick_, now));
    last_tick_ = now;
  }

  using Done = std::function<void(JSCValue*)>;

  // Runs `body` (an async function body) in the page with `road` and the query as arguments.
  void call_page(const char* body, Road road, Done done) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "road", "s", road_names[static_cast<int>(road)].data());
    g_variant_dict_insert(&args, "query", "s", query_.c_str());
    // Heap-held until the callback, which takes ownership with unique_ptr.
    auto* pending = new Done(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          GError* error = nullptr;
          Ref<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
          if (!value) {
            std::fprintf(stderr, "transport: the page failed: %s\n", error ? error->message : "?");
            g_clear_error(&error);
          }
          (*done)(value.get());
        },
        pending);
  }

  void connect() {
    call_page("return await window.connect()", Road::Scheme, [this](JSCValue* value) {
      if (!value) return stop(1);
      // One warm-up call per road, then the rounds, each in a turned order so that no road always
      // follows the same one.
      for (Road road : roads) plan_.push_back({road, false});
      for (int round = 0; round < rounds_; ++round) {
        for (int i = 0; i < 3; ++i) plan_.push_back({roads[(round + i) % 3], true});
      }
      next();
    });
  }

  void next() {
    if (step_ == plan_.size()) {
      report();
      // Ends with status_, so a text mismatch seen in any round still makes the run fail.
      return stop(status_);
    }
    // A pause first, for the last reply's garbage to go.
    g_timeout_add(
        500,
        [](gpointer self) -> gboolean {
          static_cast<Bench*>(self)->run_step();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void run_step() {
    const auto [road, counted] = plan_[step_];
    // Resetting here limits the stall to this call and what follows it, not the 500 ms pause
    // before it.
    last_tick_ = Clock::now();
    stall_ = 0;
    call_page("return await window.bench(road, query)", road, [this, road, counted](JSCValue* value) {
      if (!value) return stop(1);
      auto number = [value](const char* name) {
        Ref<JSCValue> v(jsc_value_object_get_property(value, name));
        return jsc_value_to_double(v.get());
      };
      // The reply is ASCII, so the page's length in UTF-16 units is the shell's in bytes.
      Ref<JSCValue> same(jsc_value_object_get_property(value, "same"));
      // A call fails the check when its text after "num_rows" differs from the first reply
      // received, or its length differs from the bytes the shell sent. The run goes on but will
      // end with status 1.
      if (!jsc_value_to_boolean(same.get()) || number("length") != static_cast<double>(sent_bytes_)) {
        std::fprintf(stderr, "transport: the %s road delivered another text\n",
                     road_names[static_cast<int>(road)].data());
        status_ = 1;
      }
      length_ = number("length");
      rows_ = number("rows");
      Figures f{number("total"), number("text"), number("parse"), back_end_, handover_, made_, stall_};
      std::printf(
          "  %s %-7s total %5.0f ms: back end %4.0f, to text %5.0f, JSON.parse %4.0f; main thread: "
          "handover %4.0f (JSC string %4.0f), longest stall %4.0f\n",
          counted ? "round " : "warm-up", road_names[static_cast<int>(road)].data(), f.total, f.back_end, f.to_text,
          f.parse, f.handover, f.made, f.stall);
      std::fflush(stdout);
      // Warm-ups are printed but never enter the medians.
      if (counted) figures_[static_cast<int>(road)].push_back(f);
      ++step_;
      next();
    });
  }

  static double median(const std::vector<Figures>& runs, double Figures::*field) {
    std::vector<double> xs;
    for (const auto& f : runs) xs.push_back(f.*field);
    std::sort(xs.begin(), xs.end());
    // An even count averages the two middle values, e.g. {3, 5, 8, 10} gives 6.5. An empty list
    // gives 0.
    return xs.empty() ? 0 : xs.size() % 2 ? xs[xs.size() / 2] : (xs[xs.size() / 2 - 1] + xs[xs.size() / 2]) / 2;
  }

  void report() const {
    std::printf("reply: %.0f rows x 10 columns, %.1f MB of text, %s; medians of %d rounds\n", rows_, length_ / 1e6,
                status_ == 0 ? "the same text on every road" : "NOT THE SAME TEXT ON EVERY ROAD", rounds_);
    const char* labels[] = {"scheme (fetch + text())", "message reply, jsc_value_new_string",
                            "message reply, jsc_value_new_string_from_bytes"};
    for (Road road : roads) {
      const auto& runs = figures_[static_cast<int>(road)];
      const double total = median(runs, &Figures::total);
      const double back_end = median(runs, &Figures::back_end);
      std::printf(
          "%s: %.0f ms = back end %.0f + page %.0f (to text %.0f, JSON.parse %.0f); main thread: handover "
          "%.0f ms (JSC string %.0f), longest stall %.0f ms\n",
          labels[static_cast<int>(road)], total, back_end, total - back_end, median(runs, &Figures::to_text),
          median(runs, &Figures::parse), median(runs, &Figures::handover), median(runs, &Figures::made),
          median(runs, &Figures::stall));
    }
    // "Page" time is the median total minus the median back-end time. The two medians may come
    // from different rounds.
    auto line = [this](Road road) {
      const auto& runs = figures_[static_cast<int>(road)];
      const double total = median(runs, &Figures::total);
      const double back_end = median(runs, &Figures::back_end);
      char text[160];
      std::snprintf(text, sizeof text, "%.0f ms (back end %.0f, page %.0f)", total, back_end, total - back_end);
      return std::string(text);
    };
    const double scheme = median(figures_[0], &Figures::total);
    // Both message roads are measured against the scheme's median total. The goal is met when
    // either ratio is at most 0.75; for example, 280 ms against 400 ms gives 0.70.
    const double string = median(figures_[1], &Figures::total) / scheme;
    const double bytes = median(figures_[2], &Figures::total) / scheme;
    std::printf(
        "transport %.0f rows: scheme %s · message reply %s, from bytes %s · %.2fx, from bytes %.2fx "
        "(goal <= 0.75x: %s)\n",
        rows_, line(Road::Scheme).c_str(), line(Road::MessageString).c_str(), line(Road::MessageBytes).c_str(), string,
        bytes, std::min(string, bytes) <= 0.75 ? "met" : "not met");
  }

  void stop(int status) {
    status_ = status;
    // Ending gtk_main lets main join the task pool and return status_.
    gtk_widget_destroy(window_);
    gtk_main_quit();
  }

  CommandLayer& commands_;
  int rounds_;
  std::string query_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::pair<Road, bool>> plan_;  // the road of each call, and whether it counts
  std::size_t step_ = 0;
  // Indexed by the Road value: 0 scheme, 1 string, 2 bytes.
  std::vector<Figures> figures_[3];
  std::size_t sent_bytes_ = 0;
  // The figures of the call in flight. Each is overwritten by the next call.
  double back_end_ = 0, handover_ = 0, made_ = 0, stall_ = 0, length_ = 0, rows_ = 0;
  Clock::time_point last_tick_ = Clock::now();
  int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // Defaults to 5 rounds of a one-million-row reply.
  const long rows = argc > 2 ? std::atol(argv[2]) : 1000000;
  gtk_init(nullptr, nullptr);
  boost::asio::thread_pool tasks(4);
  AppState state;
  NoShell hooks;
  CommandLayer commands(state, hooks, tasks.get_executor());
  Bench bench(commands, rounds, rows);
  bench.start(webkit_web_context_get_default());
  gtk_main();
  // The pool is joined only after the main loop has ended, so no reply job is still queued when
  // the Bench goes away.
  tasks.join();
  return bench.status();
}
