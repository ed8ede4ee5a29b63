#pragma once
// The file service's path check: a page's relative path is joined to the local-data folder and
// admitted only when it stays inside one of the scope's folders, after symbolic links are resolved.
// $APPLOCALDATA and $APPCACHE in the scope's patterns stand for the two application folders.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/folders.hpp"
#include "shell/permissions.hpp"

namespace morvik::shell {

// The absolute path to operate on (symbolic links in its existing part resolved), or
// "forbidden path: <joined path>". A ".." component is refused before the scope is looked at.
std::expected<std::filesystem::path, std::string> scoped_path(const FileScope& scope, const Folders& folders,
                                                              std::string_view relative);

}  // namespace morvik::shell
