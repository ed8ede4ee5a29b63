#pragma once
// %-escapes in paths and URLs: "%41" becomes "A"; a "%" not followed by two hex digits stays.

#include <string>
#include <string_view>

namespace morvik {

// The decoded bytes, which need not be UTF-8.
std::string percent_decode_bytes(std::string_view text);

}  // namespace morvik
