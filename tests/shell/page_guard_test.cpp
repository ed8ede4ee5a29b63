/*
 * Tests three guards for the page. request_origin decides from the Origin and Referer headers
 * whether a request comes from the app's own page. may_navigate decides where a frame may go.
 * PageStamp makes a random token and admits that token alone.
 */
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "shell/page_guard.hpp"

namespace morvik::shell {
namespace {

TEST(PageGuard, RequestOriginIsOursOnlyWhenTheHeadersSaySoExactly) {
  using O = std::optional<std::string_view>;
  const struct {
    O origin, referer;
    Origin expected;
  } cases[] = {
      {std::nullopt, "morvik://localhost/index.html", Origin::Local},  // what our own page sends
      {std::nullopt, "morvik://localhost/", Origin::Local},
      {"morvik://localhost", "morvik://localhost/index.html", Origin::Local},
      {"morvik://localhost", std::nullopt, Origin::Local},
      {std::nullopt, std::nullopt, Origin::Remote},               // neither header: not known to be ours
      {"null", "morvik://localhost/index.html", Origin::Remote},  // a sandboxed frame of our page
      {"", "morvik://localhost/index.html", Origin::Remote},
      {"morvik://localhost.example", std::nullopt, Origin::Remote},
      {"morvik://localhost/", std::nullopt, Origin::Remote},
      {std::nullopt, "about:blank", Origin::Remote},  // a frame's first, empty document
      {std::nullopt, "blob:morvik://localhost/0b6c7f2e-3f1a-4c7b-9a51-1d2e3f4a5b6c", Origin::Remote},  // a worker
      {std::nullopt, "morvik://localhost.example/index.html", Origin::Remote},
      {std::nullopt, "http://127.0.0.1:9/", Origin::Remote},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_origin(c.origin, c.referer), c.expected)
        << "Origin " << c.origin.value_or("(none)") << ", Referer " << c.referer.value_or("(none)");
  }
}

TEST(PageGuard, FramesMayGoToOurPageFilesOnly) {
  // Our own scheme and host pass with or without a path or fragment. Paths under "/__ipc/" are
  // refused even though the rest matches, and every other scheme, host or empty text is refused.
  const std::pair<std::string_view, bool> cases[] = {
      {"morvik://localhost/", true},
      {"morvik://localhost/index.html", true},
      {"morvik://localhost/index.html#x", true},
      {"morvik://localhost", true},
      {"morvik://localhost/assets/fonts/UFL.txt", true},
      {"about:blank", false},
      {"morvik://localhost/__ipc/fetch_key", false},
      {"morvik://localhost/__ipc/window:set_title", false},
      {"morvik://localhost/__ipc/", false},
      {"morvik://localhost.example/", false},
      {"http://127.0.0.1:9/elsewhere", false},
      {"file:///etc/passwd", false},
      {"about:srcdoc", false},
      {"", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(may_navigate(uri), ok) << uri;
}

TEST(PageGuard, AStampAdmitsItsOwnTokenAlone) {
  const PageStamp stamp = PageStamp::make();
  const std::string& token = stamp.token();
  // The token is at least 60 characters. Dropping its last character or appending one is enough to
  // be refused, and a second stamp gets a different token.
  EXPECT_GE(token.size(), 60u);
  EXPECT_TRUE(stamp.admits(token));
  EXPECT_FALSE(stamp.admits(std::nullopt));
  EXPECT_FALSE(stamp.admits(""));
  EXPECT_FALSE(stamp.admits(std::string_view(token).substr(0, token.size() - 1)));
  EXPECT_FALSE(stamp.admits(token + "0"));
  EXPECT_NE(PageStamp::make().token(), token);
}

}  // namespace
}  // namespace morvik::shell
