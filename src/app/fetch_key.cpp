/*
 * Looks the key up in the credential store under a fixed service and an account made from the
 * login. When the store has none, it makes one from 32 random bytes, stores it and returns it;
 * store and random failures return their message.
 */
#include "app/fetch_key.hpp"

#include <array>
#include <variant>

#include "base/quote.hpp"

namespace morvik {

namespace {

constexpr std::string_view service_name = "morvik";
constexpr char hex_lower[] = "0123456789abcdef";

}  // namespace

std::string quoted_account(std::string_view login) {
  return quote_debug(login, {.escape_single_quote = true, .invalid_bytes_as_hex = true});
}

std::expected<std::string, std::string> fetch_key(KeySources& sources) {
  const std::string account = sources.login ? quoted_account(*sources.login) : std::string("morvik-default");
  auto found = sources.store.lookup(service_name, account);
  if (auto* f = std::get_if<platform::Found>(&found)) return std::move(f->value);
  // Any other lookup outcome falls through to making a new key.
  if (auto* e = std::get_if<platform::StoreFailure>(&found)) return std::unexpected(std::move(e->message));

  std::array<unsigned char, 32> bytes{};
  if (auto r = sources.random(bytes); !r) return std::unexpected(r.error());
  std::string key;
  key.reserve(64);
  for (unsigned char b : bytes) {
    // Two lowercase hex digits per byte, high nibble first: 0xA3 gives "a3", so 32 bytes fill the
    // 64 reserved characters.
    key += hex_lower[b >> 4];
    key += hex_lower[b & 0xF];
  }
  bytes.fill(0);
  if (auto stored = sources.store.store(service_name, account, key); !stored) return std::unexpected(stored.error());
  return key;
}

}  // namespace morvik
