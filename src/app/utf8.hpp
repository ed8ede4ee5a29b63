#pragma once
// Bytes read as UTF-8 (database values and names, decoded paths, page files): every maximal
// ill-formed subsequence becomes one U+FFFD, the substitution the Unicode standard recommends.

#include <string>
#include <string_view>

namespace morvik {

bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, replacing what is not well-formed UTF-8.
void append_utf8_lossy(std::string& out, std::string_view bytes);

std::string utf8_lossy(std::string_view bytes);

}  // namespace morvik
