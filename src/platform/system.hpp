#pragma once
// Small facts of the system the back end asks for: the login name, secure random bytes and the
// application's folders.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvik::platform {

// The name in the password-database entry of the real user id, if there is one.
std::optional<std::string> login_name();

// Fills `out` from the kernel's secure random source.
std::expected<void, std::string> secure_random(std::span<unsigned char> out);

struct Folders {
  std::filesystem::path local_data;
  std::filesystem::path cache;
};

// $XDG_DATA_HOME/<identifier> and $XDG_CACHE_HOME/<identifier>, with the XDG defaults under $HOME.
Folders app_folders(std::string_view identifier);

}  // namespace morvik::platform
