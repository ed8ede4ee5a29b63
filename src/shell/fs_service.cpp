#include "shell/fs_service.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/fd.hpp"
#include "base/utf8.hpp"

namespace morvik::shell {

namespace fs = std::filesystem;

namespace {

std::string failure(std::string_view what, const ResolvedPath& path, int err) {
  return std::string(what) + " " + path.shown.string() + ": " + std::strerror(err) + " (os error " +
         std::to_string(err) + ")";
}

// The target spelled through the folder held open, for a call that takes a path: the system
// enters that very folder instead of walking the path's folders again.
fs::path through_folder(const ResolvedPath& path) {
  return fs::path("/proc/self/fd") / std::to_string(path.folder.get()) / path.name();
}

}  // namespace

std::expected<bool, std::string> path_exists(const ResolvedPath& path) {
  if (!path.reachable()) return false;
  struct stat st {};
  if (::fstatat(path.folder.get(), path.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(failure("cannot look at", path, errno));
}

std::expected<std::string, std::string> read_text_file(const ResolvedPath& path) {
  if (!path.reachable()) return std::unexpected(failure("failed to open", path, path.missing));
  // Not following a link: the check resolved every link there was, so one here is new.
  Fd fd(::openat(path.folder.get(), path.name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(failure("failed to open", path, errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("failed to read", path, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return std::unexpected("failed to read " + path.shown.string() + ": not valid UTF-8 text");
  return text;
}

std::expected<void, std::string> write_text_file(const ResolvedPath& path, std::string_view text) {
  if (!path.reachable()) {
    return std::unexpected(failure("failed to create a temporary file for", path, path.missing));
  }
  // As for a read: a link in the target's place appeared after the check, and is not followed.
  auto replaced = replace_file_atomically(through_folder(path), text, Links::refuse);
  if (replaced) return {};
  using Step = ReplaceFailure::Step;
  const char* what = "failed to write";
  switch (replaced.error().step) {
    case Step::create_temporary: what = "failed to create a temporary file for"; break;
    case Step::write: break;
    case Step::flush: what = "failed to flush"; break;
    case Step::rename: what = "failed to replace"; break;
    case Step::flush_folder: what = "failed to flush the folder of"; break;
  }
  return std::unexpected(failure(what, path, replaced.error().error));
}

std::expected<void, std::string> make_folder(const ResolvedPath& path, bool recursive) {
  auto fail = [&](int err) { return std::unexpected(failure("failed to create the folder", path, err)); };
  if (!recursive) {
    if (!path.reachable()) return fail(path.missing);
    if (::mkdirat(path.folder.get(), path.name().c_str(), 0777) != 0) return fail(errno);
    return {};
  }
  // Each missing folder is made in the one before it, which is entered without following a link,
  // so a link put in place meanwhile is refused rather than followed.
  int at = path.folder.get();
  Fd entered;
  for (std::size_t i = 0; i < path.rest.size(); ++i) {
    const char* name = path.rest[i].c_str();
    if (::mkdirat(at, name, 0777) != 0 && errno != EEXIST) return fail(errno);
    Fd next(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const bool last = i + 1 == path.rest.size();
      // The target is there but is not a folder.
      return fail(last && (errno == ENOTDIR || errno == ELOOP) ? EEXIST : errno);
    }
    entered = std::move(next);
    at = entered.get();
  }
  return {};
}

}  // namespace morvik::shell
