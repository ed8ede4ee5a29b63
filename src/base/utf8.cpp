#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace morvik {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `p`, or 0 when it is ill-formed; `subpart` is then the
// length of its maximal subpart (at least 1), the bytes one replacement character stands for.
std::size_t sequence_at(const unsigned char* p, const unsigned char* end, std::size_t& subpart) {
  unsigned char b = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range the second byte must lie in
  if (b < 0x80) return 1;
  if (b < 0xC2) {
    subpart = 1;
    return 0;
  }
  if (b < 0xE0) {
    need = 2;
  } else if (b < 0xF0) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b < 0xF5) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    subpart = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k < need && p + k < end; ++k) {
    unsigned char c = p[k];
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
  }
  if (k == need) return need;
  subpart = k;
  return 0;
}

// Bytes from `p` that are plain ASCII, eight at a time.
std::size_t ascii_prefix(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

Utf8Sequence decode_utf8(std::string_view bytes, std::size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  auto end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
  std::size_t subpart = 0;
  std::size_t len = sequence_at(p, end, subpart);
  if (len == 0) return {};
  // The lead byte keeps 7, 5, 4 or 3 bits of the code point; each continuation byte 6.
  static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = p[0] & lead_mask[len];
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return {len, cp};
}

bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    p += ascii_prefix(p, static_cast<std::size_t>(end - p));
    if (p == end) break;
    std::size_t subpart = 0;
    std::size_t len = sequence_at(p, end, subpart);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    out.append(bytes);
    return;
  }
  auto begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto p = begin;
  auto end = p + bytes.size();
  auto run = p;  // start of the well-formed bytes not yet copied
  while (p < end) {
    std::size_t subpart = 0;
    std::size_t len = sequence_at(p, end, subpart);
    if (len) {
      p += len;
      continue;
    }
    out.append(bytes.data() + (run - begin), static_cast<std::size_t>(p - run));
    out.append(replacement);
    p += subpart;
    run = p;
  }
  out.append(bytes.data() + (run - begin), static_cast<std::size_t>(p - run));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace morvik
