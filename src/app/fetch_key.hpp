#pragma once
// The body of the fetch_key page command: the profile-file key, kept in the credential store
// under service "morvik" and the quoted login name, made from 32 secure random bytes on first use.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"

namespace morvik {

// The login name between double quotes, with quotes, backslashes and control characters escaped
// and each byte of invalid UTF-8 written as \xNN.
std::string quoted_account(std::string_view login);

struct KeySources {
  platform::CredentialStore& store;
  std::optional<std::string> login;  // nothing: the account is "morvik-default"
  std::function<std::expected<void, std::string>(std::span<unsigned char>)> random;
};

std::expected<std::string, std::string> fetch_key(KeySources& sources);

}  // namespace morvik
