#include "adapters/query_result.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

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

namespace {

// Shortest round-trip form, always with a fraction or an exponent; `buf` holds 32 bytes.
std::size_t format_double(char* buf, double d) {
  auto [end, ec] = std::to_chars(buf, buf + 29, d);
  std::string_view digits(buf, static_cast<std::size_t>(end - buf));
  if (digits.find_first_of(".e") == std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  return static_cast<std::size_t>(end - buf);
}

// One large page: a chunk is one page fault instead of hundreds where the system allows it.
constexpr std::size_t json_chunk_bytes = std::size_t{2} << 20;

// Asks for large pages over the whole large pages inside [p, p + n); only advice, so a system
// that has none or refuses changes nothing but speed.
void advise_large_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef MADV_HUGEPAGE
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + json_chunk_bytes - 1) & ~(json_chunk_bytes - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(json_chunk_bytes - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// The escape JSON needs for a byte, or 0 when it goes out as it is.
constexpr char short_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\b': return 'b';
    case '\f': return 'f';
    default: return 0;
  }
}

std::size_t read_length(const char*& p) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<unsigned char>(*p++);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (b < 0x80) return n;
  }
}

}  // namespace

void append_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {  // JSON has no spelling for these
    out.append("null");
    return;
  }
  char buf[32];
  out.append(buf, format_double(buf, d));
}

void RowBlock::JsonValues::ChunkDelete::operator()(char* p) const noexcept {
  ::operator delete(p, std::align_val_t{json_chunk_bytes});
}

char* RowBlock::JsonValues::append(std::size_t n) {
  const std::size_t need = n + 10;  // a length takes at most 10 bytes
  if (chunks_.empty() || capacity_ - used_.back() < need) {
    std::size_t cap = (std::max(json_chunk_bytes, need) + json_chunk_bytes - 1) & ~(json_chunk_bytes - 1);
    // Left unwritten: its pages cost nothing until used.
    chunks_.emplace_back(static_cast<char*>(::operator new(cap, std::align_val_t{json_chunk_bytes})));
    advise_large_pages(chunks_.back().get(), cap);
    used_.push_back(0);
    capacity_ = cap;
  }
  char* start = chunks_.back().get();
  char* p = start + used_.back();
  std::size_t len = n;
  while (len >= 0x80) {
    *p++ = static_cast<char>((len & 0x7F) | 0x80);
    len >>= 7;
  }
  *p++ = static_cast<char>(len);
  used_.back() = static_cast<std::size_t>(p - start) + n;
  return p;
}

void RowBlock::appended(std::size_t text_bytes) {
  if (column_bytes_.empty()) column_bytes_.assign(slot_of_column_.size(), 0);
  column_bytes_[next_column_] += text_bytes;
  if (++next_column_ == slot_of_column_.size()) {
    next_column_ = 0;
    ++rows_;
  }
}

void RowBlock::append_null() {
  json_.append(0);
  appended(4);
}

void RowBlock::append_bool(bool b) {
  std::string_view text = b ? "true" : "false";
  std::memcpy(json_.append(text.size()), text.data(), text.size());
  appended(text.size());
}

void RowBlock::append_int(std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  auto n = static_cast<std::size_t>(end - buf);
  std::memcpy(json_.append(n), buf, n);
  appended(n);
}

void RowBlock::append_double(double d) {
  if (!std::isfinite(d)) return append_null();
  char buf[32];
  auto n = format_double(buf, d);
  std::memcpy(json_.append(n), buf, n);
  appended(n);
}

namespace {

// Whether any of eight bytes is a control character, a quote or a backslash.
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return (((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

}  // namespace

void RowBlock::append_text(std::string_view s) {
  std::size_t extra = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(s[i++]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    extra += short_escape(c) ? 1 : 5;
  }
  const std::size_t n = s.size() + extra + 2;
  char* p = json_.append(n);
  *p++ = '"';
  if (extra == 0) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  } else {
    static constexpr char hex[] = "0123456789abcdef";
    for (char ch : s) {
      auto c = static_cast<unsigned char>(ch);
      if (c >= 0x20 && c != '"' && c != '\\') {
        *p++ = ch;
      } else if (char e = short_escape(c)) {
        *p++ = '\\';
        *p++ = e;
      } else {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        std::memcpy(p, esc, 6);
        p += 6;
      }
    }
  }
  *p = '"';
  appended(n);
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

}  // namespace

namespace {

// "{" or "," before the first key, "," before the others; the key and its colon.
std::vector<std::string> key_prefixes(const std::vector<std::string>& keys) {
  std::vector<std::string> prefixes;
  prefixes.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    std::string p = k ? "," : "{";
    append_json_string(p, keys[k]);
    p.push_back(':');
    prefixes.push_back(std::move(p));
  }
  return prefixes;
}

}  // namespace

std::size_t RowBlock::json_text_size() const {
  if (rows_ == 0) return 0;
  std::size_t per_row = 1;  // the closing brace
  for (const auto& p : key_prefixes(keys_)) per_row += p.size();
  std::size_t total = rows_ * (per_row + 1);  // and the comma before each row, at most
  // Only the last column of a repeated name reaches the reply.
  std::vector<bool> written(keys_.size(), false);
  for (std::size_t c = slot_of_column_.size(); c-- > 0;) {
    if (written[slot_of_column_[c]]) continue;
    written[slot_of_column_[c]] = true;
    total += column_bytes_[c];
  }
  return total;
}

void RowBlock::write_json_rows(std::string& out, bool& first_row) const {
  const auto prefixes = key_prefixes(keys_);
  const std::size_t columns = slot_of_column_.size();
  // For each key, the source column whose value it shows: the last one of that name.
  std::vector<std::size_t> source(keys_.size());
  for (std::size_t c = 0; c < columns; ++c) source[slot_of_column_[c]] = c;
  const bool repeated = columns != keys_.size();

  const std::size_t base = out.size();
  out.resize_and_overwrite(base + json_text_size(), [&](char* buf, std::size_t) {
    char* o = buf + base;
    std::size_t chunk = 0;
    const char* p = nullptr;
    const char* end = nullptr;
    auto next_value = [&]() -> std::string_view {
      while (p == end) {
        auto c = json_.chunk(chunk++);
        p = c.data();
        end = c.data() + c.size();
      }
      std::size_t n = read_length(p);
      std::string_view v(p, n);
      p += n;
      return v;
    };
    auto put = [&](std::string_view v) {
      std::memcpy(o, v.data(), v.size());
      o += v.size();
    };
    auto put_value = [&](std::string_view v) { put(v.empty() ? std::string_view("null") : v); };
    std::vector<std::string_view> values(columns);
    for (std::size_t r = 0; r < rows_; ++r) {
      if (!first_row) *o++ = ',';
      first_row = false;
      if (repeated) {
        for (std::size_t c = 0; c < columns; ++c) values[c] = next_value();
        for (std::size_t k = 0; k < keys_.size(); ++k) {
          put(prefixes[k]);
          put_value(values[source[k]]);
        }
      } else {
        for (std::size_t k = 0; k < columns; ++k) {
          put(prefixes[k]);
          put_value(next_value());
        }
      }
      *o++ = '}';
    }
    return static_cast<std::size_t>(o - buf);
  });
}

void QueryResult::write_json(std::string& out) const {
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
  std::size_t known = 2;  // the closing "]}", and the rows kept as JSON text, whose size is exact
  for (const auto& block : rows.blocks) known += block.json_text_size();
  if (known > 2) {
    out.reserve(out.size() + known);
    if (known >= 4 * json_chunk_bytes) advise_large_pages(out.data() + out.size(), out.capacity() - out.size());
  }
  bool first_row = true;
  for (const auto& block : rows.blocks) {
    if (!block.json_.empty()) {
      block.write_json_rows(out, first_row);
      continue;
    }
    // Keys are escaped once per block, not once per cell.
    const auto key_prefix = key_prefixes(block.keys());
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
