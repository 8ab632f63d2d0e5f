#include "platform/credential_store.h"

#include "platform/secret_service/call_worker.h"

#include <libsecret/secret.h>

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
    if (error->domain == G_IO_ERROR) return true;  // no bus to connect to (no address, no X11 to autolaunch)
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

// The Secret Service's own message; it never includes the secret.
Error store_error(std::string_view action, GError* error) {
    const std::string prefix = "Credential store " + std::string(action) + " failed: ";
    Error out = make_error(prefix + (error && error->message ? error->message : "unknown error"));
    if (error && is_service_missing(error))
        out = make_error(ErrorKind::NotReady, prefix + std::string(kNoSecretServiceText));
    if (error) g_error_free(error);
    return out;
}

// A call the bound cut short; the keyring may still be starting, or showing a prompt nobody answers.
Error silent_error(std::string_view action) {
    return make_error(ErrorKind::NotReady, "Credential store " + std::string(action) +
                                               " failed: " + std::string(kSecretServiceSilentText));
}

class SecretServiceStore : public CredentialStore {
public:
    SecretServiceStore() : worker_(kSecretServiceBound) {}

    Result<void> set(std::string_view account_view, std::string_view secret_view) override {
        // Copies: the call may outlive this frame when the bound cuts it short.
        auto call = [account = std::string(account_view),
                     secret = std::string(secret_view)](GCancellable* cancellable) -> Result<void> {
            std::string label = std::string(kCredentialService) + " (" + account + ")";
            std::string service(kCredentialService);
            std::string account_attribute = account;
            // The value goes through a SecretValue so it may hold any bytes, the empty text included.
            SecretValue* value =
                secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
            GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
            g_hash_table_insert(attributes, const_cast<char*>("service"), service.data());
            g_hash_table_insert(attributes, const_cast<char*>("account"), account_attribute.data());
            GError* error = nullptr;
            gboolean ok = secret_password_storev_binary_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                             label.c_str(), value, cancellable, &error);
            g_hash_table_unref(attributes);
            secret_value_unref(value);
            if (!ok) return store_error("write", error);
            return {};
        };
        auto done = worker_.run<Result<void>>(std::move(call));
        if (!done) return silent_error("write");
        return std::move(*done);
    }

    Result<std::optional<std::string>> get(std::string_view account_view) override {
        auto call = [account = std::string(account_view)](
                        GCancellable* cancellable) -> Result<std::optional<std::string>> {
            GError* error = nullptr;
            SecretValue* value = secret_password_lookup_binary_sync(schema(), cancellable, &error, "service",
                                                                    std::string(kCredentialService).c_str(),
                                                                    "account", account.c_str(), nullptr);
            if (error) return store_error("read", error);
            if (!value) return std::optional<std::string>();
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            std::optional<std::string> secret(std::in_place, bytes ? bytes : "", length);
            secret_value_unref(value);
            return secret;
        };
        auto done = worker_.run<Result<std::optional<std::string>>>(std::move(call));
        if (!done) return silent_error("read");
        return std::move(*done);
    }

    Result<void> remove(std::string_view account_view) override {
        auto call = [account = std::string(account_view)](GCancellable* cancellable) -> Result<void> {
            GError* error = nullptr;
            secret_password_clear_sync(schema(), cancellable, &error, "service",
                                       std::string(kCredentialService).c_str(), "account", account.c_str(),
                                       nullptr);
            if (error) return store_error("delete", error);
            return {};  // false without an error: there was no item
        };
        auto done = worker_.run<Result<void>>(std::move(call));
        if (!done) return silent_error("delete");
        return std::move(*done);
    }

private:
    SecretCallWorker worker_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace tavelo::platform
