// Credential store over the Secret Service (gnome-keyring, KWallet) through libsecret.
//
// libsecret's one-call lookup answers "nothing" both for a missing item and for one in a locked
// keyring, which would make a locked keyring look empty and get the key replaced. So the lookup
// here searches locked items too and tells the two apart.

#include <memory>

#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

namespace morvik::platform {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes ownership of a GError filled in by a call; the message or a fallback.
std::string take_message(GError* raw, std::string_view fallback) {
  ErrorPtr e(raw);
  if (e && e->message) return e->message;
  return std::string(fallback);
}

const SecretSchema* generic_schema() {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

class SecretServiceStore final : public CredentialStore {
 public:
  LookupOutcome lookup(std::string_view service, std::string_view account) override {
    GError* raw = nullptr;
    std::unique_ptr<SecretService, GObjectUnref> svc(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    if (!svc) return StoreFailure{take_message(raw, "The credential store is not available")};

    const std::string s(service), a(account);
    std::unique_ptr<GHashTable, HashUnref> attrs(
        secret_attributes_build(generic_schema(), "service", s.c_str(), "account", a.c_str(), nullptr));
    std::unique_ptr<GList, ItemListFree> items(
        secret_service_search_sync(svc.get(), generic_schema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &raw));
    if (raw) return StoreFailure{take_message(raw, "The credential store could not be searched")};
    if (!items) return NotFound{};

    // A locked item: ask the store to unlock it (the desktop prompts for the keyring's
    // password); still locked afterwards is a failure, never "not found".
    bool any_unlocked = false;
    for (GList* l = items.get(); l; l = l->next)
      any_unlocked |= !secret_item_get_locked(static_cast<SecretItem*>(l->data));
    if (!any_unlocked) {
      GList* unlocked = nullptr;
      secret_service_unlock_sync(svc.get(), items.get(), nullptr, &unlocked, &raw);
      g_list_free_full(unlocked, g_object_unref);
      if (raw) g_clear_error(&raw);
    }

    bool locked = false;
    for (GList* l = items.get(); l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        locked = true;
        continue;
      }
      if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
        return StoreFailure{take_message(raw, "The stored key could not be read")};
      }
      std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
      if (!value) return StoreFailure{"The stored key could not be read"};
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      if (!bytes || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        return StoreFailure{"The stored key is not valid UTF-8 text"};
      }
      return Found{std::string(bytes, length)};
    }
    if (locked) return StoreFailure{"The keyring that holds the key is locked"};
    return NotFound{};
  }

  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         std::string_view value) override {
    const std::string s(service), a(account), v(value);
    GError* raw = nullptr;
    gboolean ok =
        secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, "Morvik profile key", v.c_str(),
                                   nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (!ok) return std::unexpected(take_message(raw, "The key could not be stored"));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace morvik::platform
