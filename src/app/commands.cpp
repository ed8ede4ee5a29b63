/*
 * Dispatches page commands. invoke_handler maps a name to a Command, answers fetch_key at once on
 * the calling thread, and spawns each other command as a detached coroutine on the tasks executor.
 * run_task awaits run_body and replies with its result, or with a failed reply when a
 * std::exception escapes. run_body parses the arguments and works through AppState: connect binds
 * a new adapter to the window, query uses the bound one, disconnect unbinds it and then
 * disconnects, and test connects and disconnects without binding.
 */
#include "app/commands.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/serialize.hpp>

#include "json/command_args.hpp"

namespace morvik {

namespace {

// The body is JSON text: string answers are serialized as JSON strings, so quotes and escapes in
// them are encoded, and the bool tells success from refusal.
Reply ok_text(std::string_view text) { return {true, boost::json::serialize(boost::json::string(text))}; }
Reply refused(std::string_view text) { return {false, boost::json::serialize(boost::json::string(text))}; }
Reply failed(const AppError& e) { return {false, e.to_json_text()}; }
Reply ok_true() { return {true, "true"}; }

Reply ok_result(const adapters::QueryResult& r) {
  Reply reply{true, {}};
  r.write_json(reply.body);
  return reply;
}

enum class Command { FetchKey, Test, Query, Connect, Disconnect };

// By length first, then the one candidate compared whole.
std::optional<Command> command_of(std::string_view name) {
  std::string_view candidate;
  Command c{};
  // For "adapter_query" (13 bytes), case 13 picks the single candidate and one comparison confirms
  // it; any other 13-byte name returns nullopt, as does any length not listed.
  switch (name.size()) {
    case 9: candidate = "fetch_key", c = Command::FetchKey; break;
    case 12: candidate = "adapter_test", c = Command::Test; break;
    case 13: candidate = "adapter_query", c = Command::Query; break;
    case 15: candidate = "adapter_connect", c = Command::Connect; break;
    case 18: candidate = "adapter_disconnect", c = Command::Disconnect; break;
    default: return std::nullopt;
  }
  if (name != candidate) return std::nullopt;
  return c;
}

}  // namespace

bool CommandLayer::invoke_handler(Invocation inv) {
  auto command = command_of(inv.command);
  if (!command) return false;
  if (*command == Command::FetchKey) {
    auto key = shell_.fetch_key();
    inv.reply(key ? ok_text(*key) : refused(key.error()));
    return true;
  }
  // The coroutine owns the invocation until it replies; true tells the shell the name was handled
  // even though the reply comes later.
  boost::asio::co_spawn(tasks_, run_task(std::move(inv)), boost::asio::detached);
  return true;
}

boost::asio::awaitable<Reply> CommandLayer::run_body(const Invocation& inv) {
  auto args = json::parse_args(inv.command, inv.args_json);
  if (!args) co_return refused(args.error());
  const std::string& window = inv.window_label;

  // Dereferenced unchecked: run_body runs only for names invoke_handler already matched.
  switch (*command_of(inv.command)) {
    case Command::Test: {
      auto a = json::read_test_args(*args);
      if (!a) co_return refused(a.error());
      auto adapter = co_await adapters::connect_adapter(std::move(a->driver_opts), std::move(a->ssh_opts), drivers_);
      if (!adapter) co_return failed(adapter.error());
      auto closed = co_await adapter->disconnect();
      if (!closed) co_return failed(closed.error());
      co_return ok_text("The connection test was a success!");
    }
    case Command::Connect: {
      auto a = json::read_connect_args(*args);
      if (!a) co_return refused(a.error());
      auto adapter = co_await adapters::connect_adapter(std::move(a->driver_opts), std::move(a->ssh_opts), drivers_);
      if (!adapter) co_return failed(adapter.error());
      // The title is requested before binding, so a failed set_adapter still leaves the new title.
      shell_.request_set_title(window, std::move(a->title));
      auto bound = state_.set_adapter(window, std::move(*adapter));
      if (!bound) co_return failed(bound.error());
      co_return ok_true();
    }
    case Command::Query: {
      auto a = json::read_query_args(*args);
      if (!a) co_return refused(a.error());
      auto adapter = state_.get_adapter(window);
      if (!adapter) co_return failed(adapter.error());
      auto result = co_await adapter->query(std::move(a->query), std::move(a->database));
      if (!result) co_return failed(result.error());
      co_return ok_result(*result);
    }
    case Command::Disconnect: {
      // Unbound first, so the window has no adapter while disconnect runs, whether or not it
      // fails.
      auto adapter = state_.remove_adapter(window);
      if (!adapter) co_return failed(adapter.error());
      auto closed = co_await adapter->disconnect();
      if (!closed) co_return failed(closed.error());
      shell_.request_set_title(window, "New Connection");
      co_return ok_true();
    }
    case Command::FetchKey: break;  // answered inline by the dispatcher
  }
  co_return refused(command_not_found(inv.command));
}

boost::asio::awaitable<void> CommandLayer::run_task(Invocation inv) {
  Reply reply;
  try {
    reply = co_await run_body(inv);
  } catch (const std::exception& e) {
    // A broken invariant inside a body: the page still gets an answer instead of a call that
    // never completes.
    reply = failed(AppError::from(std::string(e.what())));
  }
  inv.reply(std::move(reply));
}

}  // namespace morvik
