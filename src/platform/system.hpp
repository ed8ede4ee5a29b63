#pragma once
// Small facts of the system the back end asks for: the login name and secure random bytes.

#include <expected>
#include <optional>
#include <span>
#include <string>

namespace morvik::platform {

// The name in the password-database entry of the real user id, if there is one.
std::optional<std::string> login_name();

// Fills `out` from the kernel's secure random source.
std::expected<void, std::string> secure_random(std::span<unsigned char> out);

}  // namespace morvik::platform
