#pragma once
// What every run of SQL text must meet, whichever adapter runs it: the text goes to the database
// whole or not at all, and nothing of one run reaches the next but what its SQL changed in the
// database. Both adapters refuse and report with the same words.

#include <optional>
#include <string>
#include <string_view>

namespace morvik::adapters {

// A run that succeeded but left its transaction open: it was rolled back as the connection went
// back to its pool, since the next run on that connection (of any tab) would otherwise carry on
// inside it unknowingly, and the locks it holds would stall every other client.
inline constexpr std::string_view transaction_left_open_message =
    "The changes since the transaction began were rolled back: a transaction must end, with COMMIT or ROLLBACK, "
    "in the run that began it.";

inline constexpr std::string_view nul_in_sql_message =
    "The query contains a NUL character (U+0000); remove it and run the query again.";

// SQLite stops reading a statement at a NUL, which would run part of the text behind a success;
// MySQL reads on and fails on what follows it. Neither is what the text says, so it is refused.
inline std::optional<std::string> refuse_sql_text(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return std::string(nul_in_sql_message);
  return std::nullopt;
}

}  // namespace morvik::adapters
