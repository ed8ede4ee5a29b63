/*
 * Tests quoted_account and fetch_key against FakeStore, a map keyed "service/account", and against
 * a deterministic byte source. fetch_key looks up service "morvik" under the quoted login, or
 * under "morvik-default" when there is no login. When the item is absent it creates a 64-character
 * lowercase hex key and stores it; when present it returns the stored text unchanged. A failure in
 * the lookup, the store or the random source comes back as that message, and nothing already
 * stored is replaced.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/fetch_key.hpp"

namespace morvik {
namespace {

class FakeStore : public platform::CredentialStore {
 public:
  platform::LookupOutcome lookup(std::string_view service, std::string_view account) override {
    ++lookups;
    if (lookup_failure) return platform::StoreFailure{*lookup_failure};
    // Keys join service and account with a slash, for example "morvik/\"alice\"".
    auto it = items.find(std::string(service) + "/" + std::string(account));
    if (it == items.end()) return platform::NotFound{};
    return platform::Found{it->second};
  }
  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         std::string_view value) override {
    if (store_failure) return std::unexpected(*store_failure);
    items[std::string(service) + "/" + std::string(account)] = value;
    return {};
  }

  std::map<std::string, std::string> items;
  std::optional<std::string> lookup_failure, store_failure;
  int lookups = 0;
};

// Byte n is n*37+0xA0, truncated to a byte, so the first two bytes are 0xA0 and 0xC5. The counter
// lives in the lambda, so bytes continue from where the previous request stopped.
auto counting_random() {
  return [n = 0](std::span<unsigned char> out) mutable -> std::expected<void, std::string> {
    for (auto& b : out) b = static_cast<unsigned char>(n++ * 37 + 0xA0);
    return {};
  };
}

TEST(QuotedAccount, Forms) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice", "\"alice\""},
      {"", "\"\""},
      {"o'neil", "\"o\\'neil\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"esc\x1b", "\"esc\\u{1b}\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"jos\xC3\xA9", "\"jos\xC3\xA9\""},  // valid UTF-8 stays
      {"bad\xFF"
       "byte",
       "\"bad\\xFFbyte\""},   // invalid bytes as \xNN, upper case
      {"\xC3", "\"\\xC3\""},  // a cut sequence
      {"\xE2\x82", "\"\\xE2\\x82\""},
  };
  for (const auto& [login, account] : cases) EXPECT_EQ(quoted_account(login), account) << login;
  // Five letters plus two quote marks make 7.
  EXPECT_EQ(quoted_account("alice").size(), 7u);
}

TEST(FetchKey, CreatesOnceThenReturnsTheStoredText) {
  FakeStore store;
  KeySources sources{store, "alice", counting_random()};
  auto first = fetch_key(sources);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  // 32 bytes become 64 hex digits. Bytes 0xA0 and 0xC5 give "a0c5".
  EXPECT_EQ(first->substr(0, 4), "a0c5");  // high four bits first
  EXPECT_EQ(store.items.at("morvik/\"alice\""), *first);
  EXPECT_EQ(fetch_key(sources).value(), *first);

  // The stored text is not checked for length or hex digits.
  store.items["morvik/\"alice\""] = "ABC";  // whatever the item holds is passed on
  EXPECT_EQ(fetch_key(sources).value(), "ABC");
}

TEST(FetchKey, NoLoginNameUsesTheDefaultAccount) {
  FakeStore store;
  KeySources sources{store, std::nullopt, counting_random()};
  ASSERT_TRUE(fetch_key(sources));
  EXPECT_TRUE(store.items.contains("morvik/morvik-default"));
}

TEST(FetchKey, FailuresAreMessagesAndNothingIsReplaced) {
  FakeStore store;
  store.items["morvik/\"bob\""] = "kept";
  // A failed lookup returns its message and never falls through to creating a key, so "kept"
  // survives.
  store.lookup_failure = "The keyring that holds the key is locked";
  KeySources sources{store, "bob", counting_random()};
  auto r = fetch_key(sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The keyring that holds the key is locked");
  EXPECT_EQ(store.items.at("morvik/\"bob\""), "kept");

  store.lookup_failure.reset();
  store.store_failure = "Cannot create an item in a locked collection";
  // carol has no item, so the lookup reports NotFound and the store attempt is the step that
  // fails.
  sources.login = "carol";
  r = fetch_key(sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot create an item in a locked collection");
  EXPECT_FALSE(store.items.contains("morvik/\"carol\""));

  store.store_failure.reset();
  // Random failure stops fetch_key before any store, and its message is passed out.
  sources.random = [](std::span<unsigned char>) -> std::expected<void, std::string> {
    return std::unexpected("no entropy");
  };
  EXPECT_EQ(fetch_key(sources).error(), "no entropy");
}

}  // namespace
}  // namespace morvik
