#pragma once
// Shared body of the record-reader fuzz targets: any JSON value in, a record or a refusal out,
// and every refusal in one of the reader's forms (a variant name is quoted raw, so it may span
// lines).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/parse.hpp>

namespace morvik::fuzz {

inline bool known_form(std::string_view m) {
  for (std::string_view prefix :
       {"invalid type: ", "invalid value: ", "invalid length ", "missing field `", "unknown variant `"}) {
    if (m.starts_with(prefix)) return true;
  }
  return false;
}

template <class Read>
int read_one(const std::uint8_t* data, std::size_t size, Read read) {
  boost::system::error_code ec;
  auto v = boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
  if (ec) return 0;
  auto r = read(v);
  if (!r && !known_form(r.error())) __builtin_trap();
  return 0;
}

}  // namespace morvik::fuzz
