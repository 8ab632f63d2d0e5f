#include "platform/credential_store.h"

#include "platform/secret_service/call_worker.h"
#include "platform/secret_service/prompt_aware_service.h"
#include "util/own_thread.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using tavelo::util::Error;
using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::platform {
namespace {

// Items carry the attributes service = com.tavelo.ai and account = the column name.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {"com.tavelo.ai.Credential",
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {
                                             {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         },
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &kSchema;
}

// No session bus, or nothing owns the Secret Service's name on it: a setup the user can mend, not a
// failure of the store.
bool is_service_missing(const GError* error) {
    if (error->domain == G_IO_ERROR)  // no bus to connect to (no address, no X11 to autolaunch)
        return error->code != G_IO_ERROR_CANCELLED;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
        default: return false;
    }
}

std::string failed(std::string_view action) {
    return "Credential store " + std::string(action) + " failed: ";
}

// The Secret Service's own message; it never includes the secret. A call that failed after the person
// dismissed its prompt was ended by the person, whatever libsecret went on to say ("Cannot create an item
// in a locked collection", or the path of a keyring whose creation was cancelled).
Error store_error(std::string_view action, GError* error, const PromptNote& note) {
    Error out = make_error(failed(action) + (error && error->message ? error->message : "unknown error"));
    if (error && is_service_missing(error))
        out = make_error(ErrorKind::NotReady, failed(action) + std::string(kNoSecretServiceText));
    else if (note.dismissed ||
             (note.opened && (!error || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))))
        out =
            make_error(ErrorKind::Cancelled, failed(action) + std::string(kSecretServicePromptDismissedText));
    else if (error && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        out = make_error(ErrorKind::NotReady, failed(action) + std::string(kSecretServiceLockedText));
    if (error) g_error_free(error);
    return out;
}

// A call a bound cut short: the keyring did not answer, or nobody answered its prompt. What the call did in
// the keyring is not known.
Error cut_error(std::string_view action, bool prompted) {
    return make_error(ErrorKind::TimedOut,
                      failed(action) + std::string(prompted ? kSecretServicePromptUnansweredText
                                                            : kSecretServiceSilentText));
}

// The item's attributes; the strings must outlive the table.
GHashTable* item_attributes(const std::string& service, const std::string& account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return attributes;
}

Result<void> store_now(SecretCall& call, const std::string& account, const std::string& secret,
                       std::string_view action, KeyringPrompts prompts) {
    PromptNote note{&call, prompts == KeyringPrompts::Refused};
    GError* error = nullptr;
    SecretService* service = open_prompt_aware_service(note, &error);
    if (!service) return store_error(action, error, note);
    std::string label = std::string(kCredentialService) + " (" + account + ")";
    const std::string service_name(kCredentialService);
    // The value goes through a SecretValue so it may hold any bytes, the empty text included.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GHashTable* attributes = item_attributes(service_name, account);
    const gboolean ok = secret_service_store_sync(service, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), value, call.cancellable(), &error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    g_object_unref(service);
    if (!ok) return store_error(action, error, note);
    return {};
}

Result<std::optional<std::string>> lookup_now(SecretCall& call, const std::string& account) {
    PromptNote note{&call};
    GError* error = nullptr;
    SecretService* service = open_prompt_aware_service(note, &error);
    if (!service) return store_error("read", error, note);
    const std::string service_name(kCredentialService);
    GHashTable* attributes = item_attributes(service_name, account);
    SecretValue* value =
        secret_service_lookup_sync(service, schema(), attributes, call.cancellable(), &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error) return store_error("read", error, note);
    // libsecret answers an item whose unlock prompt was dismissed as no item: that is no answer.
    if (!value && note.dismissed) return store_error("read", nullptr, note);
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> secret(std::in_place, bytes ? bytes : "", length);
    secret_value_unref(value);
    return secret;
}

Result<void> clear_now(SecretCall& call, const std::string& account, std::string_view action,
                       KeyringPrompts prompts) {
    PromptNote note{&call, prompts == KeyringPrompts::Refused};
    GError* error = nullptr;
    SecretService* service = open_prompt_aware_service(note, &error);
    if (!service) return store_error(action, error, note);
    const std::string service_name(kCredentialService);
    GHashTable* attributes = item_attributes(service_name, account);
    // libsecret's own clear passes over locked items without a word: the items are unlocked (a prompt the
    // person answers, unless prompts are refused) and deleted one by one, and one left locked is an error,
    // not a deletion.
    const auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (prompts == KeyringPrompts::Allowed ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE));
    GList* items =
        secret_service_search_sync(service, schema(), attributes, flags, call.cancellable(), &error);
    g_hash_table_unref(attributes);
    bool locked = false;
    for (GList* it = items; it && !error && !locked; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        locked = secret_item_get_locked(item);
        if (!locked) secret_item_delete_sync(item, call.cancellable(), &error);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    if (error) return store_error(action, error, note);
    if (locked)
        return store_error(
            action, g_error_new_literal(SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "the item stayed locked"),
            note);
    return {};  // no item is no error
}

Result<void> write_now(SecretCall& call, const std::string& account, const std::optional<std::string>& secret,
                       std::string_view action, KeyringPrompts prompts) {
    return secret ? store_now(call, account, *secret, action, prompts)
                  : clear_now(call, account, action, prompts);
}

class SecretServiceStore : public CredentialStore {
public:
    SecretServiceStore(SecretCallBounds bounds, SecretCallWatch watch)
        : settled_threw_(watch.settled_threw), worker_(bounds, std::move(watch)) {
        settler_ = util::start_thread("secret-settle", [this] { settle_when_asked(); });
    }
    ~SecretServiceStore() override {
        {
            std::lock_guard lock(owed_mutex_);
            stopping_ = true;
        }
        asked_.notify_all();
        worker_.stop();  // a settling that waits on the keyring is let go
        settler_.join();
    }
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;
    SecretServiceStore(SecretServiceStore&&) = delete;
    SecretServiceStore& operator=(SecretServiceStore&&) = delete;

    Result<void> set(std::string_view account, std::string_view secret) override {
        return run<Result<void>>(
            "write", [account = std::string(account), secret = std::string(secret)](SecretCall& call) {
                return store_now(call, account, secret, "write", KeyringPrompts::Allowed);
            });
    }

    Result<std::optional<std::string>> get(std::string_view account) override {
        return run<Result<std::optional<std::string>>>(
            "read", [account = std::string(account)](SecretCall& call) { return lookup_now(call, account); });
    }

    Result<void> remove(std::string_view account) override {
        return run<Result<void>>("delete", [account = std::string(account)](SecretCall& call) {
            return clear_now(call, account, "delete", KeyringPrompts::Allowed);
        });
    }

    void owe(std::string_view account, std::optional<std::string> secret) override {
        std::lock_guard lock(owed_mutex_);
        owed_.insert_or_assign(std::string(account), std::move(secret));
    }

    void settle_soon(Settled settled, KeyringPrompts prompts) override {
        {
            std::lock_guard lock(owed_mutex_);
            waiting_.push_back(std::move(settled));
            if (prompts == KeyringPrompts::Allowed) round_prompts_ = KeyringPrompts::Allowed;
        }
        asked_.notify_one();
    }

    bool owes(std::string_view account) override {
        std::lock_guard lock(owed_mutex_);
        return owed_.find(account) != owed_.end();
    }

private:
    // The settler's loop: each round settles once for every ask that came before it, as one more call in
    // the order of the calls (a call of its own with nothing to do but what is owed). A round may prompt
    // when one of its asks allows it.
    void settle_when_asked() {
        std::unique_lock lock(owed_mutex_);
        for (;;) {
            asked_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            auto round = std::move(waiting_);
            waiting_.clear();
            const auto prompts = std::exchange(round_prompts_, KeyringPrompts::Refused);
            lock.unlock();
            const auto outcome = run<Result<void>>(
                "write", [](SecretCall&) { return Result<void>(); }, prompts);
            for (const auto& settled : round) tell(settled, outcome);
            lock.lock();
        }
    }

    // A listener that throws would end the process from this thread: it is said, and the others still hear.
    void tell(const Settled& settled, const Result<void>& outcome) noexcept {
        try {
            try {
                if (settled) settled(outcome);
            } catch (const std::exception& error) {
                if (settled_threw_) settled_threw_(error.what());
            } catch (...) {
                if (settled_threw_) settled_threw_("an exception of unknown type");
            }
        } catch (...) {  // the report itself threw: nothing more can be said
        }
    }

    // One job on the worker: what earlier calls left owed is written first, then the call's own step. Both in
    // the one job, so that owed writes and later calls reach the keyring in the order of the calls, and a
    // keyring that does not answer costs one bound. `action` names the caller's operation in the error.
    // `step` must own what it uses: the job may run on after the caller has gone.
    template <class T>
    T run(std::string_view action, std::function<T(SecretCall&)> step,
          KeyringPrompts prompts = KeyringPrompts::Allowed) {
        auto done = worker_.run<T>([this, action, step = std::move(step), prompts](SecretCall& call) -> T {
            if (auto settled = settle_now(call, action, prompts); !settled)
                return std::move(settled).take_error();
            return step(call);
        });
        if (!done.value) return cut_error(action, done.prompted);
        return std::move(*done.value);
    }

    // On the worker. The first owed write that fails ends the settling, and the caller's call with it.
    Result<void> settle_now(SecretCall& call, std::string_view action, KeyringPrompts prompts) {
        std::map<std::string, std::optional<std::string>, std::less<>> owed;
        {
            std::lock_guard lock(owed_mutex_);
            owed = owed_;
        }
        for (const auto& [account, secret] : owed) {
            if (auto written = write_now(call, account, secret, action, prompts); !written) return written;
            std::lock_guard lock(owed_mutex_);
            if (auto it = owed_.find(account); it != owed_.end() && it->second == secret) owed_.erase(it);
        }
        return {};
    }

    // Ahead of the worker: its jobs read them until it has joined.
    std::mutex owed_mutex_;
    std::map<std::string, std::optional<std::string>, std::less<>> owed_;
    std::condition_variable asked_;
    std::vector<Settled> waiting_;                            // asks for a settling not yet begun
    KeyringPrompts round_prompts_ = KeyringPrompts::Refused;  // whether one of them allows a prompt
    bool stopping_ = false;
    const std::function<void(std::string_view what)> settled_threw_;
    SecretCallWorker worker_;
    std::thread settler_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(SecretCallBounds bounds, SecretCallWatch watch) {
    return std::make_shared<SecretServiceStore>(bounds, std::move(watch));
}

}  // namespace tavelo::platform
