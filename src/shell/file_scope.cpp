#include "shell/file_scope.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvik::shell {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows in one path before it gives up (ELOOP).
constexpr int max_links = 40;

// The names of a path, without the empty and "." ones, which name nothing: "a//./b" is "a/b".
std::deque<std::string> names_of(std::string_view path) {
  std::deque<std::string> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") out.emplace_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::expected<std::string, int> link_text(int fd) {
  std::string text(256, '\0');
  for (;;) {
    // An empty name reads the link that `fd` itself stands for (it was opened with O_PATH).
    const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

Fd open_root() { return Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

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

bool matches(const Pattern& pat, const fs::path& target) {
  // The folder itself is resolved like the target, so a link on the way to it (a home folder
  // that is a link, say) leads both to the same place.
  auto root = resolve_path(pat.root.string());
  if (!root) return false;
  const fs::path& r = root->shown;
  auto [at_root, at_target] = std::mismatch(r.begin(), r.end(), target.begin(), target.end());
  if (at_root != r.end()) return false;
  return at_target == target.end() || pat.beneath;
}

}  // namespace

std::expected<ResolvedPath, int> resolve_path(std::string_view absolute) {
  if (!absolute.starts_with('/')) return std::unexpected(EINVAL);
  std::deque<std::string> todo = names_of(absolute);
  Fd at = open_root();
  if (!at) return std::unexpected(errno);
  std::vector<std::string> entered;  // the folders `at` lies in, from "/"
  std::vector<std::string> rest;
  int missing = 0;
  int links = 0;

  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == "..") {
      // Only a link's text brings one here. Beneath a missing folder the system fails such a
      // path; so does this walk, rather than guess where it would have led.
      if (!rest.empty()) return std::unexpected(missing != 0 ? missing : ENOENT);
      if (entered.empty()) continue;  // "/.." is "/"
      Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up) return std::unexpected(errno);
      at = std::move(up);
      entered.pop_back();
      continue;
    }
    if (!rest.empty()) {
      // Beneath a missing folder nothing exists, links included: the names stand as written.
      rest.push_back(std::move(name));
      continue;
    }
    Fd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno != ENOENT) return std::unexpected(errno);
      if (!todo.empty()) missing = ENOENT;
      rest.push_back(std::move(name));
      continue;
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > max_links) return std::unexpected(ELOOP);
      auto text = link_text(next.get());
      if (!text) return std::unexpected(text.error());
      if (text->starts_with('/')) {
        at = open_root();
        if (!at) return std::unexpected(errno);
        entered.clear();
      }
      auto names = names_of(*text);
      todo.insert(todo.begin(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
      continue;
    }
    if (todo.empty()) {
      rest.push_back(std::move(name));  // the target itself: named in its folder, not entered
      break;
    }
    if (!S_ISDIR(st.st_mode)) {
      missing = ENOTDIR;
      rest.push_back(std::move(name));
      continue;
    }
    at = std::move(next);
    entered.push_back(std::move(name));
  }

  if (rest.empty()) {
    // The path ends on a folder that was entered (through "..", or a link to "." or "/"): name
    // it in its own folder like any other target. "/" has no folder to be named in.
    if (entered.empty()) return std::unexpected(EINVAL);
    Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return std::unexpected(errno);
    at = std::move(up);
    rest.push_back(std::move(entered.back()));
    entered.pop_back();
  }

  ResolvedPath out;
  fs::path shown = "/";
  for (const auto& n : entered) shown /= n;
  for (const auto& n : rest) shown /= n;
  out.shown = std::move(shown);
  out.folder = std::move(at);
  out.rest = std::move(rest);
  out.missing = out.rest.size() > 1 ? missing : 0;
  return out;
}

std::expected<ResolvedPath, std::string> scoped_path(const FileScope& scope, const Folders& folders,
                                                     std::string_view relative) {
  fs::path joined = folders.local_data / fs::path(relative);
  auto forbidden = [&] { return std::unexpected("forbidden path: " + joined.string()); };
  // The system reads a path only up to a NUL: "data/x.json\0.bak" would act on data/x.json.
  if (relative.find('\0') != std::string_view::npos) return forbidden();
  for (const auto& part : fs::path(relative)) {
    if (part == "..") return forbidden();
  }
  auto target = resolve_path(joined.string());
  if (!target) return forbidden();
  auto hit = [&](const std::vector<std::string>& patterns) {
    return std::ranges::any_of(patterns, [&](const std::string& s) {
      auto pat = expand(s, folders);
      return pat && matches(*pat, target->shown);
    });
  };
  if (!hit(scope.allow) || hit(scope.deny)) return forbidden();
  return std::move(*target);
}

}  // namespace morvik::shell
