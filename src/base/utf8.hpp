#pragma once
// Bytes read as UTF-8 (database values and names, decoded paths, page files): every maximal
// ill-formed subsequence becomes one U+FFFD, the substitution the Unicode standard recommends.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvik {

// One UTF-8 sequence: its length in bytes and the code point it encodes. A length of 0 marks bytes
// that start no well-formed sequence (a stray continuation byte, an overlong form, a surrogate,
// a value above U+10FFFF, a sequence cut short).
struct Utf8Sequence {
  std::size_t length = 0;
  char32_t code_point = 0;
};

// The sequence that starts at `bytes[at]`.
Utf8Sequence decode_utf8(std::string_view bytes, std::size_t at);

bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, replacing what is not well-formed UTF-8.
void append_utf8_lossy(std::string& out, std::string_view bytes);

std::string utf8_lossy(std::string_view bytes);

}  // namespace morvik
