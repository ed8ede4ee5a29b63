/*
 * Builds the pieces of refusal text. describe names a JSON value's kind and, for scalars, its
 * value; the four helpers wrap that into fixed sentences of the form "invalid type: X, expected
 * Y".
 */
#include "json/describe.hpp"

#include <charconv>

#include "base/quote.hpp"

namespace morvik::json {

std::string describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case boost::json::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case boost::json::kind::double_: {
      char buf[64];
      // to_chars gives the shortest round-trip form, so 2.0 prints "2" and gets ".0" appended to
      // read "2.0". "1e+20" contains 'e', and "inf" and "nan" contain 'n', so those are left as
      // they are.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_double());
      std::string digits(buf, end);
      if (digits.find_first_of(".eEn") == std::string::npos) digits += ".0";
      return "floating point `" + digits + "`";
    }
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      return "string " + quote_debug(std::string_view(s.data(), s.size()));
    }
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  // Reached only if kind() falls outside every listed case.
  return "map";
}

std::string invalid_type(const boost::json::value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const boost::json::value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

}  // namespace morvik::json
