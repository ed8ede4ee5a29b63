#pragma once
// Texts quoted for a person to read (refusal messages, debug forms, the credential store's
// account): between double quotes, with quotes, backslashes and control characters escaped.

#include <string>
#include <string_view>

namespace morvik {

struct QuoteRules {
  bool escape_single_quote = false;
  // A byte that is not part of valid UTF-8 as \xHH (upper-case digits) instead of \u{hh}.
  bool invalid_bytes_as_hex = false;
};

// "text" with \" \\ \n \r \t \0, other control characters (C0, DEL and C1) as \u{hex}.
std::string quote_debug(std::string_view text, QuoteRules rules = {});

}  // namespace morvik
