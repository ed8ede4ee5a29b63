#pragma once
// The file service's path check: a page's relative path is joined to the local-data folder and
// admitted only when it stays inside one of the scope's folders, after symbolic links are resolved.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/permissions.hpp"

namespace morvik::shell {

struct AppFolders {
  std::filesystem::path local_data;  // $APPLOCALDATA
  std::filesystem::path cache;       // $APPCACHE
};

// The absolute path to operate on (symbolic links in its existing part resolved), or
// "forbidden path: <joined path>". A ".." component is refused before the scope is looked at.
std::expected<std::filesystem::path, std::string> scoped_path(const FileScope& scope, const AppFolders& folders,
                                                              std::string_view relative);

}  // namespace morvik::shell
