#include "adapters/query_result.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <sys/mman.h>

#include <boost/json/serialize.hpp>

namespace morvik::adapters {

RowBlock::RowBlock(const std::vector<std::string>& column_names) {
  slot_of_column_.reserve(column_names.size());
  // Few columns: a linear search beats hashing and keeps first-occurrence order for free.
  for (const auto& name : column_names) {
    std::size_t slot = keys_.size();
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (keys_[k] == name) { slot = k; break; }
    }
    if (slot == keys_.size()) keys_.push_back(name);
    slot_of_column_.push_back(slot);
  }
}

std::span<Cell> RowBlock::add_row() {
  if (keys_.empty()) {
    ++rows_;
    return {};
  }
  std::size_t at = cells_.size();
  cells_.resize(at + keys_.size());
  return {cells_.data() + at, keys_.size()};
}

std::size_t RowMaps::size() const {
  std::size_t n = 0;
  for (const auto& b : blocks) n += b.row_count();
  return n;
}

QueryResult QueryResult::make(std::chrono::steady_clock::time_point start, RowMaps rows) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  QueryResult r;
  r.elapsed_ms = std::to_string(ms < 0 ? 0 : ms);
  r.num_rows = std::to_string(rows.size());
  for (const auto& b : rows.blocks) {
    if (b.row_count() > 0) {
      r.fields = b.keys();
      break;
    }
  }
  r.rows = std::move(rows);
  return r;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {  // JSON has no spelling for these
    out.append("null");
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view digits(buf, static_cast<std::size_t>(end - buf));
  out.append(digits);
  if (digits.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

namespace {

void append_cell(std::string& out, const Cell& cell) {
  switch (cell.index()) {
    case 0: out.append("null"); break;
    case 1: out.append(std::get<bool>(cell) ? "true" : "false"); break;
    case 2: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(cell));
      out.append(buf, end);
      break;
    }
    case 3: append_json_double(out, std::get<double>(cell)); break;
    case 4: append_json_string(out, std::get<std::string>(cell)); break;
    default: out.append(boost::json::serialize(std::get<boost::json::value>(cell)));
  }
}

// The bytes append_json_string writes for `s`.
std::size_t json_string_size(std::string_view s) {
  std::size_t n = s.size() + 2;
  for (unsigned char c : s) {
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    bool short_escape = c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f';
    n += short_escape ? 1 : 5;
  }
  return n;
}

// Room for the rows' JSON, so a large reply is written into one buffer instead of being copied
// through every doubling (which for a million rows touches twice the memory of the reply).
std::size_t rows_json_size_hint(const RowMaps& rows) {
  std::size_t n = 0;
  for (const auto& block : rows.blocks) {
    std::size_t per_row = 2;  // braces, and the comma before the next row
    for (const auto& key : block.keys()) per_row += json_string_size(key) + 2;
    n += per_row * block.row_count();
    for (std::size_t r = 0; r < block.row_count(); ++r) {
      for (const Cell& cell : block.row(r)) {
        n += cell.index() == 4 ? json_string_size(std::get<std::string>(cell)) : 24;
      }
    }
  }
  return n;
}

// A large reply is faulted in 2 MB pages where the system allows it (transparent huge pages in
// "madvise" mode): each 4 KB fault is expensive, on a virtual machine tens of microseconds. Only
// a hint; contents are unaffected.
void advise_huge_pages(const void* p, std::size_t n) {
  constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
  auto from = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
  auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(huge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

void QueryResult::write_json(std::string& out) const {
  std::size_t need = out.size() + 64 + elapsed_ms.size() + num_rows.size() + rows_json_size_hint(rows);
  for (const auto& f : fields) need += json_string_size(f) + 1;
  if (need > out.capacity()) {
    out.reserve(need);
    advise_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  }
  out.append("{\"elapsed_ms\":");
  append_json_string(out, elapsed_ms);
  out.append(",\"num_rows\":");
  append_json_string(out, num_rows);
  out.append(",\"fields\":[");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, fields[i]);
  }
  out.append("],\"rows\":[");
  bool first_row = true;
  for (const auto& block : rows.blocks) {
    // Keys are escaped once per block, not once per cell.
    std::vector<std::string> key_prefix;
    key_prefix.reserve(block.keys().size());
    for (std::size_t k = 0; k < block.keys().size(); ++k) {
      std::string p = k ? "," : "{";
      append_json_string(p, block.keys()[k]);
      p.push_back(':');
      key_prefix.push_back(std::move(p));
    }
    for (std::size_t r = 0; r < block.row_count(); ++r) {
      if (!first_row) out.push_back(',');
      first_row = false;
      if (block.keys().empty()) {
        out.append("{}");
        continue;
      }
      auto row = block.row(r);
      for (std::size_t k = 0; k < row.size(); ++k) {
        out.append(key_prefix[k]);
        append_cell(out, row[k]);
      }
      out.push_back('}');
    }
  }
  out.append("]}");
}

std::string QueryResult::to_json_text() const {
  std::string out;
  write_json(out);
  return out;
}

}  // namespace morvik::adapters
