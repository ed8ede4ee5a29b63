/*
 * Routes each request from a page to exactly one reply. A command name containing ':' is a service
 * call: it must first pass check_service_call against the permission table, then run_service runs
 * on the work lane. There the JSON body is parsed into an object, and arguments are read by key.
 * File commands resolve their path through scoped_path and call the file service, while dialog and
 * window commands hop to the main lane for ServiceHost. Any other name is a page command, accepted
 * only from Origin::Local and handed to the command handler. Failures go back as a JSON string
 * with the flag false; successes go back as the serialised value.
 */
#include "shell/bridge.hpp"

#include <memory>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "base/utf8.hpp"
#include "shell/fs_service.hpp"

namespace morvik::shell {

namespace {

// Texts from the system (a file name, a path in a message) may hold bytes that are not UTF-8; the
// page reads the reply as JSON, which is UTF-8 throughout.
Reply failure_text(std::string_view text) {
  // The text is wrapped in a JSON string and serialised, so the page receives a quoted, escaped
  // string rather than raw text; the flag false marks it as a failure.
  return {false, boost::json::serialize(boost::json::string(utf8_lossy(text)))};
}
Reply ok_value(const boost::json::value& v) { return {true, boost::json::serialize(v)}; }

// For key "path" and command "fs:exists" this yields "invalid args `path` for command `fs:exists`:
// command fs:exists missing required key path".
std::string missing(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}
std::string wrong_type(std::string_view key, std::string_view command, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
         std::string(expected);
}

// The argument object of a service call: "" counts as {}.
std::expected<boost::json::object, std::string> args_of(const IpcRequest& r) {
  // An empty body stands for no arguments, so a command whose arguments are all optional still
  // works; any other text must parse as a JSON object, and an array, a number or malformed text is
  // refused.
  if (r.body.empty()) return boost::json::object{};
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  if (ec || !v.is_object()) return std::unexpected("invalid args for command `" + r.command + "`: expected a map");
  return std::move(v.as_object());
}

// A text argument, as it stands in the parsed arguments (a file's whole contents is not copied).
std::expected<std::string_view, std::string> text_arg(const boost::json::object& args, std::string_view key,
                                                      std::string_view command) {
  // The view returned below points into `args`, so it is valid only while that object lives; a
  // caller that keeps the text longer must copy it.
  auto* v = args.if_contains(key);
  if (!v) return std::unexpected(missing(key, command));
  if (!v->is_string()) return std::unexpected(wrong_type(key, command, "a string"));
  return std::string_view(v->as_string());
}

std::expected<bool, std::string> flag_arg(const boost::json::object& args, std::string_view key,
                                          std::string_view command) {
  auto* v = args.if_contains(key);
  // An absent key and an explicit null both read as false, so "recursive" may be left out; only a
  // non-boolean value is an error.
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) return std::unexpected(wrong_type(key, command, "a boolean"));
  return v->as_bool();
}

}  // namespace

void Bridge::dispatch(IpcRequest request, ReplyFn reply) {
  // Service names carry a prefix, as in "fs:exists"; a name without ':' is a page command.
  const bool service = request.command.find(':') != std::string::npos;
  if (service) {
    auto admitted = check_service_call(permissions_, request.command, request.window, request.origin);
    // A refused call is answered at once on the calling thread, and nothing is posted.
    if (!admitted) return reply(failure_text(admitted.error()));
    // The job takes ownership of the request and the reply, so run_service answers from the work
    // lane, possibly after dispatch has returned.
    return post(threads_.work, [this, request = std::move(request), reply = std::move(reply)]() mutable {
      run_service(std::move(request), std::move(reply));
    });
  }
  // Page commands answer only our own pages; the grants do not cover them.
  if (request.origin != Origin::Local) {
    return reply(failure_text("Command " + request.command + " not allowed from this origin"));
  }
  // The name is copied first because the command string is moved into the Invocation below and is
  // still needed for the not-found message.
  std::string name = request.command;
  // The reply moves into the Invocation's callback, which commands_ may consume; holding it
  // through a shared pointer keeps it reachable here when there is no handler or the handler
  // returns false, and makes the callback copyable.
  auto shared = std::make_shared<ReplyFn>(std::move(reply));
  Invocation inv{std::move(request.command), std::move(request.body), std::move(request.window),
                 [shared](Reply r) { (*shared)(std::move(r)); }};
  if (!commands_ || !commands_(std::move(inv))) (*shared)(failure_text(command_not_found(name)));
}

void Bridge::post(const BridgeThreads::Post& where, std::move_only_function<void()> job) {
  // With no poster set, the job runs inline on the current thread, so the reply can be sent before
  // dispatch returns.
  if (where) return where(std::move(job));
  job();
}

void Bridge::run_service(IpcRequest request, ReplyFn reply) {
  const std::string& cmd = request.command;
  auto parsed = args_of(request);
  // Swapping with an empty string releases the body's buffer, not only its length, so a large file
  // text is not held twice while the write runs.
  std::string().swap(request.body);  // the parsed arguments hold what is needed
  if (!parsed) return reply(failure_text(parsed.error()));
  const boost::json::object& args = *parsed;

  // The "path" argument is joined to the local-data folder and checked against the scope; any
  // refusal comes back as "forbidden path: ...".
  auto path_of = [&]() -> std::expected<ResolvedPath, std::string> {
    auto rel = text_arg(args, "path", cmd);
    if (!rel) return std::unexpected(rel.error());
    return scoped_path(permissions_.scope, folders_, *rel);
  };
  // Replies once: with the failure text if `result` holds an error, otherwise with `ok` applied to
  // its value and serialised.
  auto done = [&](const auto& result, auto&& ok) {
    if (!result) return reply(failure_text(result.error()));
    reply(ok_value(ok(*result)));
  };

  if (cmd == "fs:exists") {
    auto path = path_of();
    if (!path) return reply(failure_text(path.error()));
    return done(path_exists(*path), [](bool b) { return boost::json::value(b); });
  }
  if (cmd == "fs:read_text_file") {
    auto path = path_of();
    if (!path) return reply(failure_text(path.error()));
    return done(read_text_file(*path), [](const std::string& s) { return boost::json::value(s); });
  }
  if (cmd == "fs:write_text_file") {
    auto path = path_of();
    if (!path) return reply(failure_text(path.error()));
    auto contents = text_arg(args, "contents", cmd);
    if (!contents) return reply(failure_text(contents.error()));
    auto r = write_text_file(*path, *contents);
    if (!r) return reply(failure_text(r.error()));
    // A successful write, like a successful mkdir, answers with JSON null.
    return reply(ok_value(nullptr));
  }
  if (cmd == "fs:mkdir") {
    auto path = path_of();
    if (!path) return reply(failure_text(path.error()));
    auto recursive = flag_arg(args, "recursive", cmd);
    if (!recursive) return reply(failure_text(recursive.error()));
    auto r = make_folder(*path, *recursive);
    if (!r) return reply(failure_text(r.error()));
    return reply(ok_value(nullptr));
  }
  if (cmd == "dialog:open") {
    // The dialog needs the main thread; only the window label is carried over, since the parsed
    // arguments go out of scope when run_service returns.
    return post(threads_.main, [this, window = std::move(request.window), reply = std::move(reply)]() mutable {
      auto shared = std::make_shared<ReplyFn>(std::move(reply));
      host_.open_file_dialog(window, [shared](std::expected<std::optional<std::string>, std::string> chosen) {
        if (!chosen) return (*shared)(failure_text(chosen.error()));
        // An empty optional means no file was chosen, which the page receives as null rather than
        // as a failure.
        if (!*chosen) return (*shared)(ok_value(nullptr));
        // A file name is bytes; one that is not UTF-8 reaches the page with U+FFFD in place of
        // what cannot be read, and opening that name then fails plainly.
        (*shared)(ok_value(boost::json::string(utf8_lossy(**chosen))));
      });
    });
  }
  if (cmd == "window:set_title" || cmd == "window:destroy") {
    auto label = text_arg(args, "label", cmd);
    if (!label) return reply(failure_text(label.error()));
    std::optional<std::string> title;
    if (cmd == "window:set_title") {
      auto t = text_arg(args, "title", cmd);
      if (!t) return reply(failure_text(t.error()));
      title.emplace(*t);
    }
    return post(threads_.main,
                [this, label = std::string(*label), title = std::move(title), reply = std::move(reply)]() mutable {
                  // Whether a title was read picks the host call: set_title when present, destroy
                  // otherwise.
                  auto r = title ? host_.set_title(label, *title) : host_.destroy(label);
                  if (!r) return reply(failure_text(r.error()));
                  reply(ok_value(nullptr));
                });
  }
  // Every other service name ends here with the not-found message, even one the permissions
  // admitted.
  reply(failure_text(command_not_found(cmd)));
}

}  // namespace morvik::shell
