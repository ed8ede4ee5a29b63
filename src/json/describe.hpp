#pragma once
// Texts the argument readers put into refusals: how a JSON value is described, and how a text is
// quoted with its quotes, backslashes and control characters escaped.

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace morvik::json {

// "text" with \" \\ \n \r \t \0 and other control characters as \u{hex}.
std::string quote_debug(std::string_view text);

// null, boolean `true`, integer `5`, floating point `2.5`, string "x", sequence, map.
std::string describe(const boost::json::value& v);

// The refusal forms shared by every reader.
std::string invalid_type(const boost::json::value& v, std::string_view expected);
std::string invalid_value(const boost::json::value& v, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view field);

}  // namespace morvik::json
