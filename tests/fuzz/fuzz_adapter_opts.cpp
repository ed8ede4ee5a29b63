/*
 * Feeds fuzzer input that parses as JSON to read_adapter_opts and traps when a refusal's text is
 * empty or spans more than one line. Input that is not JSON is skipped.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/parse.hpp>

#include "json/command_args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::system::error_code ec;
  auto v = boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
  if (ec) return 0;
  auto r = morvik::json::read_adapter_opts(v);
  // A refusal is one line of text.
  if (!r && (r.error().empty() || r.error().find('\n') != std::string::npos)) __builtin_trap();
  return 0;
}
