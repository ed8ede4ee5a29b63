/*
 * Stores each value as ready JSON text behind a varint length in chunked storage, then writes rows
 * as JSON objects. The append calls must come in column order, row after row; appended counts
 * bytes per column and closes a row after the last column. json_size_hint lets write_json_rows
 * size the string once and copy values straight in. A zero length stands for null.
 */
#include "adapters/json_text_rows.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json_text.hpp"

namespace morvik::adapters {

namespace {

// One huge page: a chunk is one page fault instead of hundreds where the system allows it.
constexpr std::size_t value_chunk_bytes = huge_page_bytes;

// A length takes at most 10 bytes.
constexpr std::size_t max_length_bytes = 10;

// Little-endian base 128, low bits first, a clear top bit ends it: bytes 0xAC 0x02 give 44 + 2*128
// = 300.
std::size_t read_length(const char*& p) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<unsigned char>(*p++);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (b < 0x80) return n;
  }
}

}  // namespace

JsonTextRows::JsonTextRows(const std::vector<std::string>& column_names)
    : columns_(column_names), values_(value_chunk_bytes), column_bytes_(columns_.columns(), 0) {}

char* JsonTextRows::append_value(std::size_t n) {
  // Reserves room for the longest prefix, commits the prefix plus n bytes, and the caller fills
  // the n bytes at the returned pointer.
  char* start = values_.room(n + max_length_bytes);
  char* p = start;
  std::size_t len = n;
  while (len >= 0x80) {
    *p++ = static_cast<char>((len & 0x7F) | 0x80);
    len >>= 7;
  }
  *p++ = static_cast<char>(len);
  values_.commit(static_cast<std::size_t>(p - start) + n);
  return p;
}

void JsonTextRows::appended(std::size_t text_bytes) {
  column_bytes_[next_column_] += text_bytes;
  if (++next_column_ == columns_.columns()) {
    next_column_ = 0;
    ++rows_;
  }
}

void JsonTextRows::append_null() {
  // An empty value marks null; its four output bytes still count toward the size hint.
  append_value(0);
  appended(4);
}

void JsonTextRows::append_bool(bool b) {
  std::string_view text = b ? "true" : "false";
  std::memcpy(append_value(text.size()), text.data(), text.size());
  appended(text.size());
}

void JsonTextRows::append_int(std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  auto n = static_cast<std::size_t>(end - buf);
  std::memcpy(append_value(n), buf, n);
  appended(n);
}

void JsonTextRows::append_double(double d) {
  // JSON has no NaN or infinity, so those become null.
  if (!std::isfinite(d)) return append_null();
  char buf[max_json_double_size];
  auto n = format_json_double(buf, d);
  std::memcpy(append_value(n), buf, n);
  appended(n);
}

void JsonTextRows::append_text(std::string_view s) {
  const std::size_t n = json_string_size(s);
  write_json_string(append_value(n), s);
  appended(n);
}

std::size_t JsonTextRows::json_size_hint() const {
  if (rows_ == 0) return 0;
  std::size_t per_row = 1;  // the closing brace
  for (const auto& p : columns_.json_key_prefixes()) per_row += p.size();
  // Counts a comma for every row, the first included, so the hint can be one byte over.
  std::size_t total = rows_ * (per_row + 1);  // and the comma before each row, at most
  // Only the last column of a repeated name reaches the reply.
  for (std::size_t column : columns_.shown_column_of_keys()) total += column_bytes_[column];
  return total;
}

void JsonTextRows::write_json_rows(std::string& out, bool& first_row) const {
  const auto prefixes = columns_.json_key_prefixes();
  const std::size_t columns = columns_.columns();
  const auto shown = columns_.shown_column_of_keys();
  const bool repeated = columns_.has_repeated_names();

  const std::size_t base = out.size();
  // Writes straight into the space the hint sized; the returned length becomes the string's size.
  out.resize_and_overwrite(base + json_size_hint(), [&](char* buf, std::size_t) {
    char* o = buf + base;
    std::size_t chunk = 0;
    const char* p = nullptr;
    const char* end = nullptr;
    auto next_value = [&]() -> std::string_view {
      // A loop, so empty chunks are passed over.
      while (p == end) {
        auto c = values_.chunk(chunk++);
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
      // Every column is read to keep the stream aligned; each key then takes its shown column's
      // value.
      if (repeated) {
        for (std::size_t c = 0; c < columns; ++c) values[c] = next_value();
        for (std::size_t k = 0; k < prefixes.size(); ++k) {
          put(prefixes[k]);
          put_value(values[shown[k]]);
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

}  // namespace morvik::adapters
