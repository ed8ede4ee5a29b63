/*
 * Tests serving the page from a table of Brotli-compressed files. resolve_page percent-decodes a
 * request, drops any query, falls back through name variants to the index page, then decodes the
 * chosen entry and gives its bytes and content type. Pages builds such a table from paths whose
 * text is "content of " plus the path, so each case checks both which file was chosen and that it
 * decoded. The last test compares the generated table with the page build folder on disk.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "config/embedded_config.hpp"
#include "shell/page_files.hpp"

namespace morvik::shell {
namespace {

std::string compress(const std::string& raw) {
  // The buffer starts at the encoder's worst-case size. The encoder writes the real size back into
  // size, and the string is shrunk to it.
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table like the generated one: each file's text is its own path.
class Pages {
 public:
  // Paths are sorted, like the generated table. Entries point into streams_, so they are built
  // only after streams_ stops growing, because a push_back could move the strings' bytes.
  explicit Pages(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    for (auto& p : paths) {
      paths_.push_back(p);
      streams_.push_back(compress("content of " + p));
    }
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      table_.push_back({paths_[i], reinterpret_cast<const unsigned char*>(streams_[i].data()), streams_[i].size()});
    }
  }
  // Returns a copy of the entries. Their data still points into this Pages, which must outlive
  // every use.
  PageTable table() const { return table_; }
  // Mutable access lets a test point entries at broken data.
  std::vector<PageFile>& entries() { return table_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> streams_;
  std::vector<PageFile> table_;
};

// One table is built on first use and kept for the program's life, so its entries' pointers stay
// valid.
const Pages& site() {
  static const Pages pages({"/index.html", "/assets/index-BACDkWVa.js", "/assets/fonts/Ubuntu-Bold.ttf",
                            "/assets/materialdesignicons-webfont-Dp5v-WZN.woff2", "/about.html", "/docs/index.html",
                            "/assets/fonts/UFL.txt", "/favicon.svg", "/a b.txt", "/caf\xC3\xA9.txt",
                            "/\xEF\xBF\xBD.txt"});
  return pages;
}

TEST(PageFiles, LookupAndFallbacks) {
  struct Case {
    const char* request;
    const char* served;
  };
  // For example, "/about" has no entry, so ".html" is appended and "/about.html" is served.
  // "/Index.html" matches no rule at all and gets the index page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-BACDkWVa.js", "/assets/index-BACDkWVa.js"},
      {"/assets/fonts/Ubuntu-Bold.ttf/", "/assets/fonts/Ubuntu-Bold.ttf"},  // one trailing "/" dropped
      {"/about", "/about.html"},                                            // name + ".html"
      {"/docs", "/docs/index.html"},                                        // name + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/no/such/file.js", "/index.html"},  // unknown: the page
      {"/Index.html", "/index.html"},       // exact case only: falls back
      {"/assets/materialdesignicons-webfont-Dp5v-WZN.woff2?v=7.4.47",
       "/assets/materialdesignicons-webfont-Dp5v-WZN.woff2"},
      {"/assets/fonts/UFL.txt?#iefix&v=7.4.47", "/assets/fonts/UFL.txt"},
      {"/assets/%66onts/Ubuntu-Bold.ttf", "/assets/fonts/Ubuntu-Bold.ttf"},  // percent-encoded letter
      {"/a%20b.txt", "/a b.txt"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
      {"/%FF.txt", "/\xEF\xBF\xBD.txt"},                   // invalid UTF-8 becomes U+FFFD
      {"/assets/fonts/Ubuntu-Bold.ttf//", "/index.html"},  // only one "/" is dropped
  };
  for (const auto& c : cases) {
    // Each case also checks the decoded bytes, so a wrong entry cannot pass on its path alone.
    auto r = resolve_page(site().table(), c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->bytes, std::string("content of ") + c.served) << c.request;
  }
}

TEST(PageFiles, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/a.js", "text/javascript"},
      {"/a.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/UFL.txt", "text/plain"},
      {"/f.ttf", "font/ttf"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/f.eot", "application/vnd.ms-fontobject"},
      {"/blob", "application/octet-stream"},
      {"/x.HTML", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
  // A bare "/" serves the index page, so its type is HTML.
  EXPECT_EQ(resolve_page(site().table(), "/")->content_type, "text/html");
}

TEST(PageFiles, PercentDecoding) {
  // An encoded slash decodes to a real "/". Malformed escapes stay as written.
  EXPECT_EQ(percent_decode("/a%2Fb"), "/a/b");
  EXPECT_EQ(percent_decode("%41%62"), "Ab");
  EXPECT_EQ(percent_decode("100%"), "100%");    // a lone "%" stays
  EXPECT_EQ(percent_decode("%4"), "%4");        // cut short
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");  // not hex
  EXPECT_EQ(percent_decode("%E2%82%AC"), "\xE2\x82\xAC");
  EXPECT_EQ(percent_decode("%E2%82"), "\xEF\xBF\xBD");                             // truncated sequence: one U+FFFD
  EXPECT_EQ(percent_decode("%C0%AF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                 // overlong: each byte replaced
  EXPECT_EQ(percent_decode("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(PageFiles, BrokenStreamCountsAsNotFound) {
  // A truncated stream fails only its own entry, and "/" still resolves. Once every entry is junk,
  // even the fallback gives nothing, as does an empty table.
  Pages pages({"/index.html", "/app.js"});
  std::string junk = "not a brotli stream at all";
  std::string truncated;
  {
    auto& e = pages.entries();
    auto js = std::find_if(e.begin(), e.end(), [](const PageFile& f) { return f.path == "/app.js"; });
    // The truncated copy must outlive the lookups below, since the entry now points into it.
    truncated.assign(reinterpret_cast<const char*>(js->data), js->size / 2);
    js->data = reinterpret_cast<const unsigned char*>(truncated.data());
    js->size = truncated.size();
  }
  EXPECT_FALSE(resolve_page(pages.table(), "/app.js"));
  EXPECT_TRUE(resolve_page(pages.table(), "/"));
  for (auto& e : pages.entries()) {
    e.data = reinterpret_cast<const unsigned char*>(junk.data());
    e.size = junk.size();
  }
  EXPECT_FALSE(resolve_page(pages.table(), "/"));
  EXPECT_FALSE(resolve_page({}, "/"));
}

// The generated table holds every file of the page's build output, each decoding to its bytes.
TEST(PageFiles, GeneratedTableMatchesThePageBuild) {
  namespace fs = std::filesystem;
  // MORVIK_PAGE_DIR comes from the build. Each regular file under it is looked up by its relative
  // path with "/" separators.
  const fs::path dir = MORVIK_PAGE_DIR;
  PageTable table = config::page_table();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string url = "/" + fs::relative(entry.path(), dir).generic_string();
    const PageFile* f = find_page_file(table, url);
    ASSERT_NE(f, nullptr) << url;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    auto decoded = decode_page_file(*f);
    ASSERT_TRUE(decoded) << url;
    EXPECT_EQ(*decoded, raw.str()) << url;
  }
  // Every disk file was found, and the counts are equal, so the table holds no extra entries. Its
  // entries are also sorted by path.
  EXPECT_EQ(table.size(), files);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.path < b.path; }));
  ASSERT_TRUE(find_page_file(table, "/index.html"));
}

}  // namespace
}  // namespace morvik::shell
