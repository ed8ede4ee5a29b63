#include "base/atomic_file.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "base/fd.hpp"

namespace morvik {

std::expected<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& path,
                                                            std::string_view contents) {
  using Step = ReplaceFailure::Step;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // Hidden beside the target: the same file system, so the rename is atomic.
  std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(ReplaceFailure{Step::create_temporary, errno});
  auto abandon = [&](Step step, int error) {
    ::unlink(temporary.c_str());
    return std::unexpected(ReplaceFailure{step, error});
  };
  if (auto written = write_all(fd.get(), contents); !written) return abandon(Step::write, written.error());
  if (::fsync(fd.get()) != 0) return abandon(Step::flush, errno);
  // close() reports a failed delayed write on some file systems.
  if (::close(fd.release()) != 0) return abandon(Step::write, errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(Step::rename, errno);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return std::unexpected(ReplaceFailure{Step::flush_folder, errno});
  return {};
}

}  // namespace morvik
