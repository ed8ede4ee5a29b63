#pragma once
// Replacing a file that holds user data (the profile file, the known-host record) so that a
// reader sees the old contents or the new ones, never a mix, also after a crash or a kill: a
// temporary file in the same folder, written and flushed, renamed over the target, then the
// folder flushed so the rename itself is on disk.

#include <expected>
#include <filesystem>
#include <string_view>

namespace morvik {

// Where a replace failed, with the errno of the failing call. Each caller words it its own way.
struct ReplaceFailure {
  enum class Step { create_temporary, write, flush, rename, flush_folder };
  Step step;
  int error;
};

// Writes `contents` as the whole file at `path`, whose folder must exist. When `path` is a symbolic
// link (or a chain of them), the file it points to is replaced, in that file's folder, and the
// link stays. A file that exists keeps its permissions; a new one is made readable and writable
// by its owner alone. A temporary file left by a failure is removed; the target is untouched
// unless the rename happened. A link that cannot be followed (a loop) fails as create_temporary.
// With `Links::refuse`, a `path` that is itself a link fails so too (ELOOP), as O_NOFOLLOW would:
// for a caller that has already resolved every link and checked where the path leads.
enum class Links { follow, refuse };
std::expected<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& path,
                                                            std::string_view contents, Links links = Links::follow);

}  // namespace morvik
