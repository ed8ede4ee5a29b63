#pragma once
// The raw values of a result set, copied off the wire into large chunks as they stream in. The
// client's own buffered read (mysql_store_result) allocates per row and is several times slower;
// converting while streaming would have to grow the cells row by row, moving them again and
// again. Collecting first gives the row count, so the cells are allocated once.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <mysql.h>

#include "base/arena.hpp"

namespace morvik::adapters::mysql {

class RawRows {
 public:
  RawRows() : values_(chunk_bytes) {}

  void add(MYSQL_ROW row, const unsigned long* lengths, unsigned int columns) {
    // Where the row starts, or (when its first header does not fit) the end of the chunk before
    // it: reading skips to the next chunk exactly as it does in order.
    starts_.push_back(values_.end());
    for (unsigned int i = 0; i < columns; ++i) {
      // 0 marks NULL; a value of n bytes is stored as n + 1 (a value is at most 1 GB).
      auto header = static_cast<std::uint32_t>(row[i] ? lengths[i] + 1 : 0);
      values_.append(&header, sizeof header);
      if (row[i]) values_.append(row[i], lengths[i]);
    }
    ++rows_;
  }

  std::size_t rows() const { return rows_; }

  // Calls f(index, row, lengths) for the rows [first, last) in order.
  template <class F>
  void each(unsigned int columns, std::size_t first, std::size_t last, F&& f) const {
    if (first >= last) return;
    std::vector<char*> values(columns);
    std::vector<unsigned long> lengths(columns);
    std::size_t chunk = starts_[first].chunk, at = starts_[first].offset;
    auto take = [&](std::size_t n) -> char* {
      while (at + n > values_.chunk(chunk).size()) {  // nothing straddles two chunks
        ++chunk;
        at = 0;
      }
      // The arena hands out its bytes read-only; the client's row type wants them mutable.
      char* p = const_cast<char*>(values_.chunk(chunk).data()) + at;
      at += n;
      return p;
    };
    for (std::size_t r = first; r < last; ++r) {
      for (unsigned int i = 0; i < columns; ++i) {
        std::uint32_t header;
        std::memcpy(&header, take(sizeof header), sizeof header);
        lengths[i] = header ? header - 1 : 0;
        values[i] = header ? take(lengths[i]) : nullptr;
      }
      f(r, values.data(), lengths.data());
    }
  }

 private:
  static constexpr std::size_t chunk_bytes = std::size_t(8) << 20;

  ChunkArena values_;
  std::vector<ChunkArena::Mark> starts_;
  std::size_t rows_ = 0;
};

}  // namespace morvik::adapters::mysql
