#pragma once
// The operating system's credential store, as the credential-store key needs it: look up and
// store one generic password under a service and an account.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace morvik::platform {

struct Found {
  std::string value;
};
struct NotFound {};
struct StoreFailure {
  std::string message;
};

using LookupOutcome = std::variant<Found, NotFound, StoreFailure>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // NotFound only when no item exists; a locked or unreachable store is a StoreFailure.
  virtual LookupOutcome lookup(std::string_view service, std::string_view account) = 0;
  // Replaces the value of an existing item, else adds one.
  virtual std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                                 std::string_view value) = 0;
};

// The Secret Service on the session bus (libsecret).
std::unique_ptr<CredentialStore> secret_service_store();

}  // namespace morvik::platform
