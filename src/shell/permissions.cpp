/*
 * Decides whether a page may call a service: check_service_call looks up the grants for the
 * command key and admits the call when any entry has the caller's origin and a window pattern that
 * glob_match accepts for the label. The webviews patterns are not consulted here.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace morvik::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point per "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and where the text stood; a later mismatch retries with the star taking
      // one more character, so "a*c" against "abbc" resumes at each "b".
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<void, std::string> check_service_call(const PermissionTable& table, std::string_view key,
                                                    std::string_view window, Origin origin) {
  auto refuse = [&] { return std::unexpected("Command " + std::string(key) + " not allowed by ACL"); };
  auto it = table.grants.find(key);
  if (it == table.grants.end()) return refuse();
  bool admitted = std::ranges::any_of(it->second, [&](const GrantEntry& e) {
    return e.origin == origin &&
           std::ranges::any_of(e.windows, [&](const std::string& pat) { return glob_match(pat, window); });
  });
  if (!admitted) return refuse();
  return {};
}

}  // namespace morvik::shell
