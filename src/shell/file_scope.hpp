#pragma once
// The file service's path check: a page's relative path is joined to the local-data folder and
// admitted only when it stays inside one of the scope's folders, after symbolic links are resolved.
// $APPLOCALDATA and $APPCACHE in the scope's patterns stand for the two application folders.
//
// The path is resolved once, a folder at a time, and the folders met on the way are held open:
// the file operation then acts on the folder that was checked, by name, instead of walking the
// page's spelling again (where a link swapped in meanwhile, or a spelling the system cannot
// resolve, would lead somewhere else).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/folders.hpp"
#include "shell/permissions.hpp"

namespace morvik::shell {

// Where a path leads, resolved once.
struct ResolvedPath {
  std::filesystem::path shown;  // absolute, every symbolic link resolved: what messages name
  Fd folder;                    // the deepest folder on the way that exists, held open
  // The names beneath `folder` down to the target itself; never empty. More than one: the first
  // of them is missing (or not a folder, see `missing`), so nothing beneath it exists either.
  std::vector<std::string> rest;
  int missing = 0;  // with more than one name in `rest`: why the first is not entered (ENOENT, ENOTDIR)

  const std::string& name() const { return rest.back(); }
  bool reachable() const { return rest.size() == 1; }  // its folder exists: the target may be opened
};

// Resolves an absolute path as the system would, without a scope; the errno of a step that could
// not be taken (a folder that cannot be searched, a link that cannot be read, too many links).
std::expected<ResolvedPath, int> resolve_path(std::string_view absolute);

// The path to operate on, or "forbidden path: <joined path>". A path that holds a NUL character
// or a ".." component is refused before the scope is looked at, and so is a path that cannot be
// resolved, whatever the reason: what cannot be checked is not admitted.
std::expected<ResolvedPath, std::string> scoped_path(const FileScope& scope, const Folders& folders,
                                                     std::string_view relative);

}  // namespace morvik::shell
