/*
 * Keeps secrets in a map behind one mutex and can be told to fail. Reads, writes, removals and
 * settlings are counted, then go through settle(), which applies owed writes before the call's own
 * step or stops the call while a failure is set.
 */
#include "platform/credential_store_fake.h"

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::platform {

Result<void> FakeCredentialStore::set(std::string_view account, std::string_view secret) {
    std::lock_guard lock(mutex_);
    ++calls_;
    // Owed writes land first, so the newer call wins: with A owed for an account, setting B leaves
    // B. settle() returns false only while failure_ holds a text, so the dereference is valid.
    if (!settle()) return make_error(*failure_);
    items_.insert_or_assign(std::string(account), std::string(secret));
    return {};
}

Result<std::optional<std::string>> FakeCredentialStore::get(std::string_view account) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (!settle()) return make_error(*failure_);
    auto it = items_.find(account);
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Result<void> FakeCredentialStore::remove(std::string_view account) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (!settle()) return make_error(*failure_);
    if (auto it = items_.find(account); it != items_.end()) items_.erase(it);
    return {};
}

void FakeCredentialStore::owe(std::string_view account, std::optional<std::string> secret) {
    std::lock_guard lock(mutex_);
    // A later debt for the same account replaces the earlier one; items_ stays unchanged until the
    // next settling.
    owed_.insert_or_assign(std::string(account), std::move(secret));
}

void FakeCredentialStore::settle_soon(Settled settled, KeyringPrompts) {
    Result<void> outcome;
    {
        // The lock ends with this block, before the callback runs, so a listener may call the
        // store again without deadlocking on the mutex.
        std::lock_guard lock(mutex_);
        ++calls_;
        if (!settle()) outcome = make_error(*failure_);
    }
    if (settled) settled(outcome);
}

bool FakeCredentialStore::owes(std::string_view account) {
    std::lock_guard lock(mutex_);
    return owed_.find(account) != owed_.end();
}

int FakeCredentialStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool FakeCredentialStore::settle() {
    // Returning before the loop keeps owed_ whole, so the debts are written once
    // fail_with(nullopt) has ended the failure and another call settles.
    if (failure_) return false;
    for (auto& [account, secret] : owed_) {
        if (secret)
            items_.insert_or_assign(account, *secret);
        else
            items_.erase(account);
    }
    owed_.clear();
    return true;
}

void FakeCredentialStore::fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

std::map<std::string, std::string, std::less<>> FakeCredentialStore::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

}  // namespace tavelo::platform
