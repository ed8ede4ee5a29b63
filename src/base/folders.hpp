#pragma once
// The application's own folders, after the XDG base-directory rules: local data (the profile
// file, the known-host record) and cache.

#include <filesystem>
#include <string_view>

#include "base/app_info.hpp"

namespace morvik {

struct Folders {
  std::filesystem::path local_data;
  std::filesystem::path cache;
};

// $XDG_DATA_HOME/<identifier> and $XDG_CACHE_HOME/<identifier>; a variable that is unset or not
// an absolute path gives the XDG default under the home folder.
Folders app_folders(std::string_view identifier = app_identifier);

}  // namespace morvik
