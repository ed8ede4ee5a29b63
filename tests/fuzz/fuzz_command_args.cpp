#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/command_args.hpp"

namespace {

template <class R>
void check(const R& r) {
  if (!r && (r.error().empty() || r.error().find('\n') != std::string::npos)) __builtin_trap();
}

}  // namespace

// The whole argument object of each command, read from the same page text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = morvik::json::parse_args("adapter_connect", text);
  if (!args) return 0;
  check(morvik::json::read_connect_args(*args));
  check(morvik::json::read_test_args(*args));
  check(morvik::json::read_query_args(*args));
  return 0;
}
