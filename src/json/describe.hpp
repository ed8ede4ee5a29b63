#pragma once
// Texts the argument readers put into refusals: how a JSON value is described (a text quoted by
// quote_debug).

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace morvik::json {

// null, boolean `true`, integer `5`, floating point `2.5`, string "x", sequence, map.
std::string describe(const boost::json::value& v);

// The refusal forms shared by every reader.
std::string invalid_type(const boost::json::value& v, std::string_view expected);
std::string invalid_value(const boost::json::value& v, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view field);

}  // namespace morvik::json
