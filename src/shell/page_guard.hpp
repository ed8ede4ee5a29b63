#pragma once
// What the shell trusts about its web views before it acts on a request or a navigation: which
// URLs are our pages, where a command request came from, whether its body was sent by the
// window's own page, and where a frame may go.

#include <optional>
#include <string>
#include <string_view>

#include "shell/permissions.hpp"

namespace morvik::shell {

// Pages are ours when served from here.
inline constexpr std::string_view scheme_origin = "morvik://localhost";
// The path under which a page sends its commands, POST /__ipc/<command>.
inline constexpr std::string_view command_path = "/__ipc/";

bool is_our_page(std::string_view uri);
bool is_command_uri(std::string_view uri);

// Whether a frame may be navigated to `uri`: one of our page files, never a command (a command's
// reply shown as a page, or a form that runs one) and nothing else, about:blank included. WebKit
// does not say which frame a navigation is for, and about:blank never comes to the later, main-
// frame-only decision (see GtkShell::decide_policy), so about:blank is refused to every frame.
bool may_navigate(std::string_view uri);

// The origin of a command request by its headers: the Origin header when there is one, and it
// must be ours exactly. WebKit sends none on a request to our scheme from our own page; there the
// Referer names the page that sent it, which must be one of ours. Neither header can be set by a
// page's script. With neither: not ours.
Origin request_origin(std::optional<std::string_view> origin, std::optional<std::string_view> referer);

// The mark the window's own page puts on a command it sends with a text body (or none). The shell
// reads the body of no other request: for a Blob or FormData body the web view hands over a
// reference that only WebKit's network process can resolve, and asking WebKit for such a body
// ends the process. The page's script cannot learn the mark; a frame or a worker of its own
// cannot make one.
class PageStamp {
 public:
  static constexpr std::string_view header = "Morvik-Stamp";

  // A mark that no one can guess, made from the system's random source.
  static PageStamp make();

  bool admits(std::optional<std::string_view> value) const { return value && *value == token_; }
  const std::string& token() const { return token_; }

 private:
  explicit PageStamp(std::string token) : token_(std::move(token)) {}
  std::string token_;
};

// The script the shell runs in a window's page before the page's own: the frozen __MORVIK__ with
// the platform and the window's label, and the fetch that stamps the page's commands.
std::string page_script(std::string_view label, const PageStamp& stamp);

// The answer to a command request that carries no valid stamp; its body is left unread.
std::string unstamped_refusal(std::string_view command);

}  // namespace morvik::shell
