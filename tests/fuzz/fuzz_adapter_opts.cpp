#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/parse.hpp>

#include "json/command_args.hpp"

namespace {

// Every refusal has one of the reader's forms (a variant name is quoted raw, so it may span lines).
bool known_form(std::string_view m) {
  for (std::string_view prefix : {"invalid type: ", "invalid value: ", "invalid length ", "missing field `",
                                  "unknown variant `"}) {
    if (m.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::system::error_code ec;
  auto v = boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
  if (ec) return 0;
  auto r = morvik::json::read_adapter_opts(v);
  if (!r && !known_form(r.error())) __builtin_trap();
  return 0;
}
