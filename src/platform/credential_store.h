#pragma once

// The system credential store: one secret per account name under the service `com.tavelo.ai`. A missing
// item is a result (nullopt), not an error. Errors never contain a secret.

#include "platform/secret_service/call_bounds.h"
#include "util/result.h"

#include <chrono>
#include <functional>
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

// How long a caller waits for the Secret Service to answer; then the call is cancelled and fails with the
// text below (kind `TimedOut`: what the call did in the keyring is not known), which the pages recognise.
inline constexpr std::chrono::seconds kSecretServiceBound{5};
inline constexpr std::string_view kSecretServiceSilentText =
    "no Secret Service answered within 5 s; start or unlock a keyring such as gnome-keyring or KWallet "
    "(on Debian: apt install gnome-keyring)";

// How long a call waits once the keyring has opened a prompt (unlock, or the password of a new keyring):
// long enough for a person to read it and type. Then the prompt is withdrawn (kind `TimedOut`).
inline constexpr std::chrono::minutes kSecretServicePromptBound{10};
inline constexpr std::string_view kSecretServicePromptUnansweredText =
    "the keyring's prompt was not answered within 10 min";
// A prompt the person closed or cancelled (kind `Cancelled`), whatever libsecret said after it.
inline constexpr std::string_view kSecretServicePromptDismissedText = "the keyring's prompt was dismissed";
// A locked keyring that opened no prompt to unlock it (kind `NotReady`).
inline constexpr std::string_view kSecretServiceLockedText = "the keyring is locked";

// Whether a settling may open a keyring prompt (unlock a locked keyring): after a person's save it may; at
// launch, when nobody asked for the keyring, it may not, and what a locked keyring holds stays owed.
enum class KeyringPrompts { Allowed, Refused };

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Adds the item or replaces its secret.
    virtual util::Result<void> set(std::string_view account, std::string_view secret) = 0;
    // The secret, or nullopt when no item exists. A locked item that was not unlocked is an error.
    virtual util::Result<std::optional<std::string>> get(std::string_view account) = 0;
    // Deletes the item; a missing item is no error.
    virtual util::Result<void> remove(std::string_view account) = 0;
    // What the item must hold (nullopt: no item) after a write whose outcome is not known (cut at a bound)
    // or a putting back that failed: the store writes it before its next call, so that a late write cannot
    // leave a key that its row does not belong to.
    virtual void owe(std::string_view account, std::optional<std::string> secret) = 0;
    // Writes what is owed now, on a thread of the store's own and bounded as a call is, instead of at the
    // next call, which may never come; the caller does not wait. What cannot be written stays owed.
    // `settled` hears the outcome on that thread, from the store itself.
    using Settled = std::function<void(const util::Result<void>& outcome)>;
    virtual void settle_soon(Settled settled, KeyringPrompts prompts) = 0;
    // Whether a write for the account is still owed.
    virtual bool owes(std::string_view account) = 0;
};

// The Secret Service (gnome-keyring, KWallet) over libsecret. Without a running Secret Service every
// operation fails with a clear error: secrets are never written anywhere else. No operation waits longer
// than `bounds.answer` on a keyring that does not answer, or longer than `bounds.person` on a prompt.
std::shared_ptr<CredentialStore> make_secret_service_store(
    SecretCallBounds bounds = {kSecretServiceBound, kSecretServicePromptBound}, SecretCallWatch watch = {});

}  // namespace tavelo::platform
