#pragma once
// Reading the argument object of each page command, with the refusal texts the page sees:
// "invalid args `key` for command `name`: <reader message>".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "adapters/adapter_opts.hpp"
#include "ssh/ssh_opts.hpp"

namespace morvik::json {

std::expected<adapters::DriverType, std::string> read_driver_type(const boost::json::value& v);
std::expected<adapters::AdapterOpts, std::string> read_adapter_opts(const boost::json::value& v);
std::expected<ssh::SshOpts, std::string> read_ssh_opts(const boost::json::value& v);

struct TestArgs {
  adapters::AdapterOpts driver_opts;
  std::optional<ssh::SshOpts> ssh_opts;
};
struct ConnectArgs {
  std::string title;
  adapters::AdapterOpts driver_opts;
  std::optional<ssh::SshOpts> ssh_opts;
};
struct QueryArgs {
  std::string query;
  std::optional<std::string> database;
};

std::expected<TestArgs, std::string> read_test_args(const boost::json::object& args);
std::expected<ConnectArgs, std::string> read_connect_args(const boost::json::object& args);
std::expected<QueryArgs, std::string> read_query_args(const boost::json::object& args);

// The page's argument text as an object: "" is {}; anything else that is not a JSON object is
// refused with a message naming the command.
std::expected<boost::json::object, std::string> parse_args(std::string_view command, std::string_view text);

}  // namespace morvik::json
