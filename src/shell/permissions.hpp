#pragma once
// Which shell services a page may call: grants keyed by service command ("fs:exists", ...), each
// admitting an origin and a set of window-label patterns, plus the file service's path scope.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvik::shell {

// Where the calling page came from.
enum class Origin {
  Local,   // a page served from our own page-file table (morvik://localhost)
  Remote,  // anything else
};

struct GrantEntry {
  Origin origin = Origin::Local;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels; empty: windows decide
};

// Path patterns: "$APPLOCALDATA", "$APPCACHE", optionally followed by "/**" (everything beneath).
struct FileScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> grants;
  FileScope scope;
};

// "*" any run of characters, "?" one character; everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// Admits the call, or refuses it with "Command <key> not allowed by ACL".
std::expected<void, std::string> check_service_call(const PermissionTable& table, std::string_view key,
                                                    std::string_view window, Origin origin);

}  // namespace morvik::shell
