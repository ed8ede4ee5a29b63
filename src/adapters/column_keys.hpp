#pragma once
// The keys of the row maps of one result set: the distinct column names in first-occurrence
// order, and for every source column the key slot it writes. A repeated name writes the same
// slot, so its first place and its last value win.

#include <cstddef>
#include <string>
#include <vector>

namespace morvik::adapters {

class ColumnKeys {
 public:
  explicit ColumnKeys(const std::vector<std::string>& column_names);

  const std::vector<std::string>& keys() const { return keys_; }
  std::size_t columns() const { return slot_of_column_.size(); }
  std::size_t slot_of(std::size_t column) const { return slot_of_column_[column]; }
  bool has_repeated_names() const { return keys_.size() != slot_of_column_.size(); }

  // For each key, the source column whose value it shows: the last one of that name.
  std::vector<std::size_t> shown_column_of_keys() const;

  // What goes before each key's value in a row's JSON text: "{" or "," before the first key,
  // "," before the others, then the key and its colon. Escaped once per result, not per row.
  std::vector<std::string> json_key_prefixes() const;

 private:
  std::vector<std::string> keys_;
  std::vector<std::size_t> slot_of_column_;
};

}  // namespace morvik::adapters
