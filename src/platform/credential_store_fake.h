#pragma once

#include "platform/credential_store.h"

#include <map>
#include <mutex>

namespace tavelo::platform {

// An in-memory credential store for unit tests. `fail_with` makes every operation fail, as a locked or
// absent Secret Service would.
class FakeCredentialStore : public CredentialStore {
public:
    util::Result<void> set(std::string_view account, std::string_view secret) override;
    util::Result<std::optional<std::string>> get(std::string_view account) override;
    util::Result<void> remove(std::string_view account) override;
    void owe(std::string_view account, std::optional<std::string> secret) override;
    // Settles at once, on the caller's thread; there is no prompt to refuse.
    void settle_soon(Settled settled, KeyringPrompts prompts) override;
    bool owes(std::string_view account) override;

    void fail_with(std::optional<std::string> error);
    std::map<std::string, std::string, std::less<>> items() const;
    // The calls that reached the store: each set, get, remove and settling.
    int calls() const;

private:
    // With the lock held: false while failing; otherwise writes what is owed.
    bool settle();

    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> items_;
    std::optional<std::string> failure_;
    std::map<std::string, std::optional<std::string>, std::less<>> owed_;
    int calls_ = 0;
};

}  // namespace tavelo::platform
