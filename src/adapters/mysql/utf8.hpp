#pragma once
// Server bytes read as UTF-8: every maximal ill-formed subsequence becomes one U+FFFD, the
// substitution the Unicode standard recommends (and what most decoders do).

#include <string>
#include <string_view>

namespace morvik::adapters::mysql {

bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, replacing what is not well-formed UTF-8.
void append_utf8_lossy(std::string& out, std::string_view bytes);

std::string utf8_lossy(std::string_view bytes);

}  // namespace morvik::adapters::mysql
