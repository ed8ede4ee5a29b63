/*
 * Answers page requests from the build-time page table. resolve_page strips the query, fragment
 * and one trailing slash, percent-decodes the rest, and tries its candidate paths in order through
 * find_page_file's binary search. The first entry found is Brotli-decoded by decode_page_file and
 * labelled by content_type_for from its extension. The table must be sorted by path for the search
 * to work.
 */
#include "shell/page_files.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <brotli/decode.h>

#include "base/percent.hpp"
#include "base/utf8.hpp"

namespace morvik::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view text) { return utf8_lossy(percent_decode_bytes(text)); }

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  // Matching is case-sensitive, so "/a.HTML" gets application/octet-stream.
  static constexpr std::array types{
      Type{".html", "text/html"},    Type{".js", "text/javascript"}, Type{".css", "text/css"},
      Type{".svg", "image/svg+xml"}, Type{".txt", "text/plain"},     Type{".ttf", "font/ttf"},
      Type{".woff2", "font/woff2"},  Type{".woff", "font/woff"},     Type{".eot", "application/vnd.ms-fontobject"},
  };
  for (const auto& t : types) {
    if (ends_with(path, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

const PageFile* find_page_file(PageTable table, std::string_view path) {
  // lower_bound yields the first entry whose path is not less than `path`; an exact comparison is
  // still needed, since a miss lands on the next larger path.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const PageFile& f, std::string_view p) { return f.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decode_page_file(const PageFile& file) {
  struct Destroy {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Destroy> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  // The first guess is four times the compressed size, at least 256 bytes; a 1000-byte stream
  // starts with 4000 and doubles on each NEEDS_MORE_OUTPUT.
  out.resize(std::max<std::size_t>(file.size * 4, 256));
  std::size_t in_left = file.size;
  const std::uint8_t* in = file.data;
  std::size_t written = 0;
  for (;;) {
    std::size_t out_left = out.size() - written;
    // The resize may move the buffer, so the destination pointer is rebuilt from `written` on
    // every pass.
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    auto result = BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &dst, nullptr);
    written = out.size() - out_left;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (in_left != 0) return std::nullopt;  // bytes after the end of the stream
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // All input is given at once, so NEEDS_MORE_INPUT means a truncated stream and ends here too.
    return std::nullopt;  // an error, or a stream cut short
  }
}

std::optional<PageResponse> resolve_page(PageTable table, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  // "/docs/?x=1" becomes "/docs", then name "docs"; "/" becomes empty, then "index.html".
  std::string name = decoded.empty() ? std::string("index.html") : decoded.substr(1);

  // The last candidate makes "/index.html" the answer for any unknown path; for "/" the first
  // candidate already finds it.
  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const PageFile* file = find_page_file(table, candidate);
    if (!file) continue;
    auto bytes = decode_page_file(*file);
    // A stream that fails to decode ends the search instead of falling through to the next
    // candidate.
    if (!bytes) return std::nullopt;
    return PageResponse{std::move(*bytes), content_type_for(file->path), file->path};
  }
  return std::nullopt;
}

}  // namespace morvik::shell
