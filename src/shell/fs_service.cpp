#include "app/utf8.hpp"
#include "shell/fs_service.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/page_files.hpp"

namespace morvik::shell {

namespace fs = std::filesystem;

namespace {

std::string failure(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err) + " (os error " + std::to_string(err) +
         ")";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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
  if (utf8_lossy(text) != text) return std::unexpected("failed to read " + path.string() + ": not valid UTF-8 text");
  return text;
}

std::expected<void, std::string> write_text_file(const fs::path& path, std::string_view text) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string tmpl = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(failure("failed to create a temporary file for", path, errno));
  const fs::path tmp = tmpl;
  auto abandon = [&](std::string_view what) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(failure(what, path, err));
  };
  if (!write_all(fd.get(), text)) return abandon("failed to write");
  if (::fsync(fd.get()) != 0) return abandon("failed to flush");
  if (::close(fd.release()) != 0) return abandon("failed to write");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon("failed to replace");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return std::unexpected(failure("failed to flush the folder of", path, errno));
  return {};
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
