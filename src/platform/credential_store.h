#pragma once

// The system credential store: one secret per account name under the service `com.tavelo.ai`. A missing
// item is a result (nullopt), not an error. Errors never contain a secret.

#include "util/result.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::platform {

inline constexpr std::string_view kCredentialService = "com.tavelo.ai";

// The cause when no Secret Service answers on the session bus (the error's kind is `NotReady`). The pages
// recognise it and say, in their language, what to start or install.
inline constexpr std::string_view kNoSecretServiceText =
    "no Secret Service is running; start a keyring such as gnome-keyring or KWallet "
    "(on Debian: apt install gnome-keyring)";

// How long a caller waits for the Secret Service; then the call is cancelled and fails with the text below
// (kind `NotReady`), which the pages recognise as well.
inline constexpr std::chrono::seconds kSecretServiceBound{5};
inline constexpr std::string_view kSecretServiceSilentText =
    "no Secret Service answered within 5 s; start or unlock a keyring such as gnome-keyring or KWallet "
    "(on Debian: apt install gnome-keyring)";

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Adds the item or replaces its secret.
    virtual util::Result<void> set(std::string_view account, std::string_view secret) = 0;
    // The secret, or nullopt when no item exists.
    virtual util::Result<std::optional<std::string>> get(std::string_view account) = 0;
    // Deletes the item; a missing item is no error.
    virtual util::Result<void> remove(std::string_view account) = 0;
};

// The Secret Service (gnome-keyring, KWallet) over libsecret. Without a running Secret Service every
// operation fails with a clear error: secrets are never written anywhere else. No operation waits longer
// than kSecretServiceBound.
std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace tavelo::platform
