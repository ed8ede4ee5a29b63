/*
 * Builds ColumnKeys from a result's column names and derives what the JSON writers need: the
 * source column each key shows and each key's escaped prefix.
 */
#include "adapters/column_keys.hpp"

#include "base/json_text.hpp"

namespace morvik::adapters {

ColumnKeys::ColumnKeys(const std::vector<std::string>& column_names) {
  slot_of_column_.reserve(column_names.size());
  // Few columns: a linear search beats hashing and keeps first-occurrence order for free.
  for (const auto& name : column_names) {
    std::size_t slot = keys_.size();
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (keys_[k] == name) {
        slot = k;
        break;
      }
    }
    if (slot == keys_.size()) keys_.push_back(name);
    slot_of_column_.push_back(slot);
  }
}

std::vector<std::size_t> ColumnKeys::shown_column_of_keys() const {
  std::vector<std::size_t> shown(keys_.size());
  // Later columns overwrite earlier ones of the same slot, so names a,b,a give slots 0,1,0 and
  // shown columns 2,1.
  for (std::size_t c = 0; c < slot_of_column_.size(); ++c) shown[slot_of_column_[c]] = c;
  return shown;
}

std::vector<std::string> ColumnKeys::json_key_prefixes() const {
  std::vector<std::string> prefixes;
  prefixes.reserve(keys_.size());
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    std::string p = k ? "," : "{";
    append_json_string(p, keys_[k]);
    p.push_back(':');
    prefixes.push_back(std::move(p));
  }
  return prefixes;
}

}  // namespace morvik::adapters
