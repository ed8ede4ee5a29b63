#include "shell/bridge.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "shell/fs_service.hpp"

namespace morvik::shell {

namespace {

Reply failure_text(std::string_view text) { return {false, boost::json::serialize(boost::json::string(text))}; }
Reply ok_value(const boost::json::value& v) { return {true, boost::json::serialize(v)}; }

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
  if (r.body.empty()) return boost::json::object{};
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  if (ec || !v.is_object()) return std::unexpected("invalid args for command `" + r.command + "`: expected a map");
  return std::move(v.as_object());
}

std::expected<std::string, std::string> text_arg(const boost::json::object& args, std::string_view key,
                                                 std::string_view command) {
  auto* v = args.if_contains(key);
  if (!v) return std::unexpected(missing(key, command));
  if (!v->is_string()) return std::unexpected(wrong_type(key, command, "a string"));
  return std::string(v->as_string());
}

std::expected<bool, std::string> flag_arg(const boost::json::object& args, std::string_view key,
                                          std::string_view command) {
  auto* v = args.if_contains(key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) return std::unexpected(wrong_type(key, command, "a boolean"));
  return v->as_bool();
}

}  // namespace

void Bridge::dispatch(IpcRequest request, std::move_only_function<void(Reply)> reply) {
  const bool service = request.command.find(':') != std::string::npos;
  if (service) {
    auto admitted = check_service_call(permissions_, request.command, request.window, request.origin);
    if (!admitted) return reply(failure_text(admitted.error()));
    return run_service(request, reply);
  }
  // Page commands answer only our own pages; the grants do not cover them.
  if (request.origin != Origin::Local) {
    return reply(failure_text("Command " + request.command + " not allowed from this origin"));
  }
  std::string name = request.command;
  auto shared = std::make_shared<std::move_only_function<void(Reply)>>(std::move(reply));
  Invocation inv{std::move(request.command), std::move(request.body), std::move(request.window),
                 [shared](Reply r) { (*shared)(std::move(r)); }};
  if (!commands_ || !commands_(std::move(inv))) (*shared)(failure_text(command_not_found(name)));
}

void Bridge::run_service(const IpcRequest& request, std::move_only_function<void(Reply)>& reply) {
  const std::string& cmd = request.command;
  auto args = args_of(request);
  if (!args) return reply(failure_text(args.error()));

  auto path_of = [&]() -> std::expected<ResolvedPath, std::string> {
    auto rel = text_arg(*args, "path", cmd);
    if (!rel) return std::unexpected(rel.error());
    return scoped_path(permissions_.scope, folders_, *rel);
  };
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
    auto contents = text_arg(*args, "contents", cmd);
    if (!contents) return reply(failure_text(contents.error()));
    auto r = write_text_file(*path, *contents);
    if (!r) return reply(failure_text(r.error()));
    return reply(ok_value(nullptr));
  }
  if (cmd == "fs:mkdir") {
    auto path = path_of();
    if (!path) return reply(failure_text(path.error()));
    auto recursive = flag_arg(*args, "recursive", cmd);
    if (!recursive) return reply(failure_text(recursive.error()));
    auto r = make_folder(*path, *recursive);
    if (!r) return reply(failure_text(r.error()));
    return reply(ok_value(nullptr));
  }
  if (cmd == "dialog:open") {
    auto shared = std::make_shared<std::move_only_function<void(Reply)>>(std::move(reply));
    host_.open_file_dialog(request.window, [shared](std::expected<std::optional<std::string>, std::string> chosen) {
      if (!chosen) return (*shared)(failure_text(chosen.error()));
      if (!*chosen) return (*shared)(ok_value(nullptr));
      (*shared)(ok_value(boost::json::string(**chosen)));
    });
    return;
  }
  if (cmd == "window:set_title" || cmd == "window:destroy") {
    auto label = text_arg(*args, "label", cmd);
    if (!label) return reply(failure_text(label.error()));
    std::expected<void, std::string> r;
    if (cmd == "window:set_title") {
      auto title = text_arg(*args, "title", cmd);
      if (!title) return reply(failure_text(title.error()));
      r = host_.set_title(*label, *title);
    } else {
      r = host_.destroy(*label);
    }
    if (!r) return reply(failure_text(r.error()));
    return reply(ok_value(nullptr));
  }
  reply(failure_text(command_not_found(cmd)));
}

}  // namespace morvik::shell
