#pragma once
// The page files every window shows: a read-only table of (URL path, Brotli stream) made at build
// time, and the lookup that turns a request path into the bytes and content type to answer with.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvik::shell {

struct PageFile {
  std::string_view path;      // begins with "/"
  const unsigned char* data;  // one complete Brotli stream
  std::size_t size;           // compressed size
};

// Sorted by path, so a lookup is a binary search on the exact path.
using PageTable = std::span<const PageFile>;

struct PageResponse {
  std::string bytes;
  std::string_view content_type;
  std::string_view path;  // the entry that answered
};

// Percent-decodes `text`; malformed escapes stay as written, and bytes that do not form valid
// UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// By the file's extension; fonts get their font types, anything unknown application/octet-stream.
std::string_view content_type_for(std::string_view path);

// The entry with exactly this path, or nothing.
const PageFile* find_page_file(PageTable table, std::string_view path);

// Decodes the entry's stream into a new buffer; nothing when it is not one complete, valid stream.
std::optional<std::string> decode_page_file(const PageFile& file);

// Answers a request for `request_path` (a URL's path; a query or fragment is ignored): the
// named file, then the name with ".html", then with "/index.html", then "/index.html".
std::optional<PageResponse> resolve_page(PageTable table, std::string_view request_path);

}  // namespace morvik::shell
