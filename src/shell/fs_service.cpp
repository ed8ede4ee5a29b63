#include "shell/fs_service.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/fd.hpp"
#include "base/utf8.hpp"
#include "shell/page_files.hpp"

namespace morvik::shell {

namespace fs = std::filesystem;

namespace {

std::string failure(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err) + " (os error " + std::to_string(err) +
         ")";
}

}  // namespace

std::expected<bool, std::string> path_exists(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(failure("cannot look at", path, errno));
}

std::expected<std::string, std::string> read_text_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  if (!is_valid_utf8(text)) return std::unexpected("failed to read " + path.string() + ": not valid UTF-8 text");
  return text;
}

std::expected<void, std::string> write_text_file(const fs::path& path, std::string_view text) {
  auto replaced = replace_file_atomically(path, text);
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

std::expected<void, std::string> make_folder(const fs::path& path, bool recursive) {
  std::error_code ec;
  if (recursive) {
    fs::create_directories(path, ec);
  } else if (!fs::create_directory(path, ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return std::unexpected(failure("failed to create the folder", path, ec.value()));
  return {};
}

}  // namespace morvik::shell
