/*
 * Allocates arena chunks aligned to a huge page, frees them with the matching aligned delete and
 * advises huge pages over them; room reuses the last chunk or opens a new one.
 */
#include "base/arena.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace morvik {

namespace {

constexpr std::align_val_t chunk_align{huge_page_bytes};

// Rounds up to a multiple of the huge-page size, a power of two: 3 MB becomes 4 MB.
std::size_t whole_huge_pages(std::size_t n) { return (n + huge_page_bytes - 1) & ~(huge_page_bytes - 1); }

}  // namespace

void advise_huge_pages([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t n) {
#ifdef MADV_HUGEPAGE
  // The start rounds up and the end rounds down, so only whole aligned huge pages are advised.
  auto from = (reinterpret_cast<std::uintptr_t>(p) + huge_page_bytes - 1) & ~std::uintptr_t{huge_page_bytes - 1};
  auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~std::uintptr_t{huge_page_bytes - 1};
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

ChunkArena::ChunkArena(std::size_t chunk_bytes)
    : chunk_bytes_(whole_huge_pages(std::max<std::size_t>(chunk_bytes, 1))) {}

void ChunkArena::Free::operator()(char* p) const noexcept { ::operator delete[](p, chunk_align); }

char* ChunkArena::room(std::size_t n) {
  if (chunks_.empty() || capacity_ - used_.back() < n) {
    // A request larger than a chunk gets a chunk of its own; whatever the previous chunk had left
    // stays unused.
    std::size_t capacity = std::max(chunk_bytes_, whole_huge_pages(n));
    // Left unwritten: its pages cost nothing until used.
    chunks_.emplace_back(static_cast<char*>(::operator new[](capacity, chunk_align)));
    advise_huge_pages(chunks_.back().get(), capacity);
    used_.push_back(0);
    capacity_ = capacity;
  }
  return chunks_.back().get() + used_.back();
}

void ChunkArena::append(const void* p, std::size_t n) {
  char* to = room(n);
  // The copy is skipped for zero bytes, where p may be null.
  if (n) std::memcpy(to, p, n);
  commit(n);
}

}  // namespace morvik
