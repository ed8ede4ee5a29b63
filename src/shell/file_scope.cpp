#include "shell/file_scope.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace morvik::shell {

namespace fs = std::filesystem;

namespace {

// The folder a pattern names and whether it also admits everything beneath it.
struct Pattern {
  fs::path root;
  bool beneath = false;
};

std::optional<Pattern> expand(std::string_view pattern, const Folders& folders) {
  Pattern out;
  std::string_view var = pattern;
  if (var.ends_with("/**")) {
    out.beneath = true;
    var.remove_suffix(3);
  }
  if (var == "$APPLOCALDATA") {
    out.root = folders.local_data;
  } else if (var == "$APPCACHE") {
    out.root = folders.cache;
  } else {
    return std::nullopt;
  }
  return out;
}

// Resolves symbolic links in the part of `p` that exists; the rest is kept as written.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) return p.lexically_normal();
  return out;
}

bool matches(const Pattern& pat, const fs::path& target) {
  fs::path root = resolved(pat.root);
  auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (r != root.end()) return false;
  // Folders resolve without a trailing separator, so the leftover is what lies beneath.
  bool same = t == target.end() || (std::next(t) == target.end() && t->empty());
  return same || pat.beneath;
}

}  // namespace

std::expected<fs::path, std::string> scoped_path(const FileScope& scope, const Folders& folders,
                                                 std::string_view relative) {
  fs::path joined = folders.local_data / fs::path(relative);
  auto forbidden = [&] { return std::unexpected("forbidden path: " + joined.string()); };
  for (const auto& part : fs::path(relative)) {
    if (part == "..") return forbidden();
  }
  fs::path target = resolved(joined);
  auto hit = [&](const std::vector<std::string>& patterns) {
    return std::ranges::any_of(patterns, [&](const std::string& s) {
      auto pat = expand(s, folders);
      return pat && matches(*pat, target);
    });
  };
  if (!hit(scope.allow) || hit(scope.deny)) return forbidden();
  return target;
}

}  // namespace morvik::shell
