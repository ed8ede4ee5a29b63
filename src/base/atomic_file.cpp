#include "base/atomic_file.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.hpp"

namespace morvik {

namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int max_link_hops = 40;

// The file that a write to `path` means: `path` itself, or the end of the chain of symbolic links
// that starts there, each relative target read from its link's own folder. It may not exist yet.
std::expected<std::filesystem::path, int> file_behind_links(std::filesystem::path path, Links links) {
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    if (links == Links::refuse) return std::unexpected(ELOOP);
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return std::unexpected(ec.value());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(ELOOP);
}

}  // namespace

std::expected<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& path,
                                                            std::string_view contents, Links links) {
  using Step = ReplaceFailure::Step;
  // Renaming over a link would put a plain file in its place and leave the file it points to
  // with the old contents: the file behind the links is the one replaced.
  auto target = file_behind_links(path, links);
  if (!target) return std::unexpected(ReplaceFailure{Step::create_temporary, target.error()});
  std::filesystem::path folder = target->parent_path();
  if (folder.empty()) folder = ".";
  // Hidden beside the target: the same file system, so the rename is atomic.
  std::string temporary = (folder / ("." + target->filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(ReplaceFailure{Step::create_temporary, errno});
  auto abandon = [&](Step step, int error) {
    ::unlink(temporary.c_str());
    return std::unexpected(ReplaceFailure{step, error});
  };
  // The temporary file is made private (0600), which suits a new file; a file being replaced
  // keeps the permissions it has.
  struct stat existing {};
  if (::stat(target->c_str(), &existing) == 0 && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    return abandon(Step::create_temporary, errno);
  }
  if (auto written = write_all(fd.get(), contents); !written) return abandon(Step::write, written.error());
  if (::fsync(fd.get()) != 0) return abandon(Step::flush, errno);
  // close() reports a failed delayed write on some file systems.
  if (::close(fd.release()) != 0) return abandon(Step::write, errno);
  if (::rename(temporary.c_str(), target->c_str()) != 0) return abandon(Step::rename, errno);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return std::unexpected(ReplaceFailure{Step::flush_folder, errno});
  return {};
}

}  // namespace morvik
