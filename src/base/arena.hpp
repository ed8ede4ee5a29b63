#pragma once
// Bytes appended into large chunks that never move: growing never copies what is there and never
// holds two copies at once, which matters for results of hundreds of megabytes. Chunks are
// aligned to and sized in huge pages and advised as such, so the kernel can fault one 2 MB page
// where it would otherwise fault hundreds of 4 KB ones (on a virtual machine each fault costs
// tens of microseconds).

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace morvik {

inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// Asks for huge pages over the whole huge pages inside [p, p + n); only advice, so a system that
// has none or refuses changes nothing but speed.
void advise_huge_pages(const void* p, std::size_t n);

class ChunkArena {
 public:
  // New chunks hold at least `chunk_bytes`, rounded up to whole huge pages.
  explicit ChunkArena(std::size_t chunk_bytes);

  // Room for `n` contiguous bytes after the last used byte, in the last chunk or a new one. The
  // bytes count once `commit` says how many of them were written.
  char* room(std::size_t n);
  void commit(std::size_t n) { used_.back() += n; }

  // Copies `n` bytes in, never splitting them over two chunks.
  void append(const void* p, std::size_t n);

  bool empty() const { return chunks_.empty(); }
  std::size_t chunk_count() const { return chunks_.size(); }
  // The used bytes of chunk `i`.
  std::string_view chunk(std::size_t i) const { return {chunks_[i].get(), used_[i]}; }

  // Where the next byte would go if it fits the last chunk: (0, 0) while empty.
  struct Mark {
    std::size_t chunk = 0;
    std::size_t offset = 0;
  };
  Mark end() const { return chunks_.empty() ? Mark{} : Mark{chunks_.size() - 1, used_.back()}; }

 private:
  struct Free {
    void operator()(char* p) const noexcept;
  };
  std::size_t chunk_bytes_;
  std::vector<std::unique_ptr<char[], Free>> chunks_;
  std::vector<std::size_t> used_;
  std::size_t capacity_ = 0;  // of the last chunk
};

}  // namespace morvik
