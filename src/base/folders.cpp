#include "base/folders.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace morvik {

namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // A service started without a HOME still has one in the password database.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path xdg_folder(const char* variable, const char* default_under_home) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;  // relative values are ignored, as the XDG rules say
  return home_folder() / default_under_home;
}

}  // namespace

Folders app_folders(std::string_view identifier) {
  return Folders{xdg_folder("XDG_DATA_HOME", ".local/share") / identifier,
                 xdg_folder("XDG_CACHE_HOME", ".cache") / identifier};
}

}  // namespace morvik
