/*
 * Plays the desktop's Secret Service over D-Bus from an in-memory map, so that a test can decide
 * when the keyring answers, refuses or asks. A message filter queues each incoming method call;
 * the fake's own thread then sets the call aside or works out the reply from the map and a few
 * flags. The test changes the same state through the public methods, so mutex_ guards it. A
 * request that needs a person leaves a prompt path and pending data, which take effect only when
 * complete_prompt() accepts them and sends the Completed signal.
 */
#include "tests/support/fake_secret_service.h"

#include "tests/support/session_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tavelo::testing {
namespace {

constexpr std::string_view kCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* kSession = "/org/freedesktop/secrets/session/s1";
constexpr auto kPromptWaitLimit = std::chrono::seconds(60);

// An element of a D-Bus object path may hold only ASCII letters, digits and underscores, so other
// bytes become underscores: account "a-b.c" ends in /i_a_b_c. The account cannot be read back from
// that, so callers compute the path of each stored account and compare.
std::string item_path(const std::string& account) {
    std::string path = std::string(kCollection) + "/i_";
    for (char c : account) path += g_ascii_isalnum(c) ? c : '_';
    return path;
}

// The array type is given up front, so an empty list still makes a valid empty ao. The result is a
// floating reference, taken over by the builder or g_variant_new call it is passed to.
GVariant* object_paths(const std::vector<std::string>& paths) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
    for (const auto& p : paths) g_variant_builder_add(&b, "o", p.c_str());
    return g_variant_builder_end(&b);
}

GVariant* bytes(const std::string& text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

std::string text_of_bytes(GVariant* ay) {
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(ay, &n, 1));
    // For an empty array GLib gives a null pointer, which must not reach the string constructor;
    // the fallback with n = 0 makes an empty string.
    return std::string(data ? data : "", n);
}

// The `account` attribute of an a{ss}, empty when there is none.
std::string account_of(GVariant* attributes) {
    const char* account = nullptr;
    if (g_variant_lookup(attributes, "account", "&s", &account)) return account;
    return {};
}

}  // namespace

FakeSecretService::FakeSecretService(const std::string& bus_address) {
    connection_ = connect_to_test_bus(bus_address);
    // The thread and the filter are in place before the name is requested, so a call sent as soon
    // as the name appears is queued and answered.
    thread_ = std::thread([this] { loop(); });
    filter_ = g_dbus_connection_add_filter(
        connection_, reinterpret_cast<GDBusMessageFilterFunction>(&FakeSecretService::on_message), this,
        nullptr);
    if (!own_secret_service_name(connection_))
        throw std::runtime_error("could not own org.freedesktop.secrets");
}

FakeSecretService::~FakeSecretService() {
    g_dbus_connection_remove_filter(connection_, filter_);
    {
        // Set under the mutex, so that loop() cannot test the flag, miss the wake-up and then
        // sleep for good.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    for (auto* m : incoming_) g_object_unref(m);
    for (auto* m : held_) g_object_unref(m);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

// On GDBus's own thread: calls go to the fake's thread, so that holding one blocks nothing else.
GDBusMessage* FakeSecretService::on_message(GDBusConnection*, GDBusMessage* message, int incoming,
                                            void* self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    auto* fake = static_cast<FakeSecretService*>(self);
    {
        std::lock_guard lock(fake->mutex_);
        // Returning null below tells GDBus that the message is dealt with, and its reference stays
        // here: loop(), release() or the destructor gives it up later.
        fake->incoming_.push_back(message);
        ++fake->calls_;
    }
    // Two kinds of waiter share changed_, loop() for calls and complete_prompt() for a shown
    // prompt; waking just one could wake the wrong one.
    fake->changed_.notify_all();
    return nullptr;
}

void FakeSecretService::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !incoming_.empty(); });
        if (stopping_) return;
        GDBusMessage* message = incoming_.front();
        incoming_.pop_front();
        if (is_held(message)) {
            held_.push_back(message);
            continue;
        }
        // handle() takes the mutex itself and std::mutex is not recursive, so it must run
        // unlocked.
        lock.unlock();
        handle(message);
        g_object_unref(message);
        lock.lock();
    }
}

// Called by loop() with the mutex held, since it reads hold_. Under Writes only CreateItem and
// Delete wait; CreateCollection is still answered.
bool FakeSecretService::is_held(GDBusMessage* message) const {
    if (hold_ == Hold::All) return true;
    if (hold_ == Hold::None) return false;
    const std::string_view member = g_dbus_message_get_member(message);
    return member == "CreateItem" || member == "Delete";
}

// Answers one call, on the fake's thread or, for held calls, on the thread that called release();
// the mutex must not be held on entry. Each branch sets either out or error_name, and the end
// turns that into one reply, sent after the branch has let go of its lock.
void FakeSecretService::handle(GDBusMessage* message) {
    const std::string path = g_dbus_message_get_path(message);
    const std::string_view interface =
        g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "";
    const std::string_view member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    GVariant* out = nullptr;
    const char* error_name = nullptr;

    // Get and GetAll share one dictionary: GetAll returns it whole, Get picks one name from it.
    // The object path alone decides the properties; the interface named in the body is not looked
    // at.
    if (interface == "org.freedesktop.DBus.Properties" && (member == "GetAll" || member == "Get")) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        std::lock_guard lock(mutex_);
        if (path == "/org/freedesktop/secrets") {
            g_variant_builder_add(&b, "{sv}", "Collections",
                                  fresh_ ? object_paths({}) : object_paths({std::string(kCollection)}));
        } else if (path == kCollection) {
            std::vector<std::string> paths;
            for (const auto& [account, secret] : items_) paths.push_back(item_path(account));
            g_variant_builder_add(&b, "{sv}", "Items", object_paths(paths));
            g_variant_builder_add(&b, "{sv}", "Label", g_variant_new_string("Login"));
            g_variant_builder_add(&b, "{sv}", "Locked", g_variant_new_boolean(locked_));
            g_variant_builder_add(&b, "{sv}", "Created", g_variant_new_uint64(0));
            g_variant_builder_add(&b, "{sv}", "Modified", g_variant_new_uint64(0));
        } else {
            for (const auto& [account, secret] : items_) {
                if (item_path(account) != path) continue;
                GVariantBuilder a;
                g_variant_builder_init(&a, G_VARIANT_TYPE("a{ss}"));
                g_variant_builder_add(&a, "{ss}", "service", "com.tavelo.ai");
                g_variant_builder_add(&a, "{ss}", "account", account.c_str());
                g_variant_builder_add(&b, "{sv}", "Attributes", g_variant_builder_end(&a));
                g_variant_builder_add(&b, "{sv}", "Label", g_variant_new_string(account.c_str()));
                g_variant_builder_add(&b, "{sv}", "Locked", g_variant_new_boolean(locked_));
                g_variant_builder_add(&b, "{sv}", "Created", g_variant_new_uint64(0));
                g_variant_builder_add(&b, "{sv}", "Modified", g_variant_new_uint64(0));
            }
        }
        GVariant* all = g_variant_builder_end(&b);
        if (member == "GetAll") {
            out = g_variant_new_tuple(&all, 1);
        } else {
            const char* name = nullptr;
            g_variant_get(body, "(&s&s)", nullptr, &name);
            GVariant* value = g_variant_lookup_value(all, name, nullptr);
            // The lookup gave value its own reference, so the dictionary can go first. It is still
            // floating here, and is sunk so that the unref frees it.
            g_variant_unref(g_variant_ref_sink(all));
            if (value)
                out = g_variant_new("(v)", value);
            else
                error_name = "org.freedesktop.DBus.Error.InvalidArgs";
            if (value) g_variant_unref(value);
        }
    } else if (member == "OpenSession") {
        // Only unencrypted sessions are offered. libsecret asks for an encrypted one first and
        // falls back to plain when the answer is NotSupported.
        const char* algorithm = nullptr;
        g_variant_get(body, "(&sv)", &algorithm, nullptr);
        if (std::string_view(algorithm) == "plain")
            out = g_variant_new("(vo)", g_variant_new_string(""), kSession);
        else
            error_name = "org.freedesktop.DBus.Error.NotSupported";
    } else if (member == "ReadAlias") {
        std::lock_guard lock(mutex_);
        out = g_variant_new("(o)", fresh_ ? "/" : std::string(kCollection).c_str());
    } else if (member == "CreateCollection") {
        std::lock_guard lock(mutex_);
        // Prompt paths count up, p1, p2 and so on, so a signal for an old prompt is not taken for
        // the current one. fresh_ stays set until the prompt is accepted.
        prompt_path_ = "/org/freedesktop/secrets/prompt/p" + std::to_string(++prompts_);
        pending_create_ = true;
        out = g_variant_new("(oo)", "/", prompt_path_.c_str());
    } else if (member == "SearchItems") {
        GVariant* attributes = g_variant_get_child_value(body, 0);
        const std::string account = account_of(attributes);
        g_variant_unref(attributes);
        std::vector<std::string> found;
        bool locked = false;
        {
            std::lock_guard lock(mutex_);
            // Only the account attribute is matched. The reply has two lists, unlocked items first
            // and locked ones second, and locked_ decides which one gets the item.
            if (items_.count(account)) found.push_back(item_path(account));
            locked = locked_;
        }
        out = locked ? g_variant_new("(@ao@ao)", object_paths({}), object_paths(found))
                     : g_variant_new("(@ao@ao)", object_paths(found), object_paths({}));
    } else if (member == "Unlock") {
        GVariant* objects = g_variant_get_child_value(body, 0);
        std::lock_guard lock(mutex_);
        // While locked, the reply lists nothing as unlocked and names a prompt; otherwise it hands
        // back the objects asked for, with "/" for no prompt.
        if (locked_) {
            g_variant_unref(objects);
            prompt_path_ = "/org/freedesktop/secrets/prompt/p" + std::to_string(++prompts_);
            pending_unlock_ = true;
            out = g_variant_new("(@aoo)", object_paths({}), prompt_path_.c_str());
        } else {
            out = g_variant_new("(@aoo)", objects, "/");
        }
    } else if (member == "GetSecrets") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{o(oayays)}"));
        std::lock_guard lock(mutex_);
        for (const auto& [account, secret] : items_) {
            // The wanted paths are read anew for each stored item, as an iterator runs out after
            // one pass. Paths that match no item are left out of the reply.
            GVariantIter* wanted = nullptr;
            g_variant_get(body, "(aoo)", &wanted, nullptr);
            const char* p = nullptr;
            while (g_variant_iter_next(wanted, "&o", &p))
                if (item_path(account) == p)
                    g_variant_builder_add(&b, "{o(o@ay@ays)}", p, kSession, bytes(""), bytes(secret),
                                          "text/plain");
            g_variant_iter_free(wanted);
        }
        out = g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&b));
    } else if (member == "CreateItem") {
        GVariant* properties = g_variant_get_child_value(body, 0);
        GVariant* attributes = g_variant_lookup_value(properties, "org.freedesktop.Secret.Item.Attributes",
                                                      G_VARIANT_TYPE("a{ss}"));
        const std::string account = attributes ? account_of(attributes) : std::string();
        if (attributes) g_variant_unref(attributes);
        g_variant_unref(properties);
        GVariant* secret = g_variant_get_child_value(body, 1);
        // The secret is a struct of session, parameters, value and content type, so child 2 holds
        // the value.
        GVariant* value = g_variant_get_child_value(secret, 2);
        const std::string text = text_of_bytes(value);
        g_variant_unref(value);
        g_variant_unref(secret);
        std::lock_guard lock(mutex_);
        // The order of the checks matters: a missing keyring is reported before a locked one, and
        // both refuse before a write prompt is made. The replace argument is not read; a write to
        // an existing account overwrites it.
        if (fresh_) {
            error_name = "org.freedesktop.Secret.Error.NoSuchObject";
        } else if (locked_) {
            error_name = "org.freedesktop.Secret.Error.IsLocked";
        } else if (prompt_writes_) {
            prompt_path_ = "/org/freedesktop/secrets/prompt/p" + std::to_string(++prompts_);
            pending_account_ = account;
            pending_secret_ = text;
            out = g_variant_new("(oo)", "/", prompt_path_.c_str());
        } else {
            items_[account] = text;
            out = g_variant_new("(oo)", item_path(account).c_str(), "/");
        }
    } else if (member == "Delete") {
        std::lock_guard lock(mutex_);
        if (locked_) {
            error_name = "org.freedesktop.Secret.Error.IsLocked";
        } else {
            // The loop ends right after erase, which leaves the iterator invalid. Deleting an
            // unknown path succeeds too and changes nothing.
            for (auto it = items_.begin(); it != items_.end(); ++it)
                if (item_path(it->first) == path) {
                    items_.erase(it);
                    break;
                }
            out = g_variant_new("(o)", "/");
        }
    } else if (member == "Prompt") {
        {
            std::lock_guard lock(mutex_);
            prompt_shown_ = true;
        }
        changed_.notify_all();
        out = g_variant_new("()");
    } else if (member == "Dismiss") {
        out = g_variant_new("()");
    } else {
        std::fprintf(stderr, "fake Secret Service: no answer for %s.%s at %s\n",
                     std::string(interface).c_str(), std::string(member).c_str(), path.c_str());
        error_name = "org.freedesktop.DBus.Error.UnknownMethod";
    }

    // The texts gnome-keyring gives.
    std::string error_text = "refused";
    if (error_name && std::string_view(error_name) == "org.freedesktop.Secret.Error.IsLocked")
        error_text = "Cannot create an item in a locked collection";
    if (error_name && std::string_view(error_name) == "org.freedesktop.Secret.Error.NoSuchObject")
        error_text = "No such secret collection at path: " + std::string(kCollection);
    GDBusMessage* reply = error_name
                              ? g_dbus_message_new_method_error(message, error_name, "%s", error_text.c_str())
                              : g_dbus_message_new_method_reply(message);
    if (out) g_dbus_message_set_body(reply, out);
    g_dbus_connection_send_message(connection_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
}

std::map<std::string, std::string> FakeSecretService::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

// Stores directly, without a bus call: calls() does not rise, and the locked and fresh flags are
// not consulted.
void FakeSecretService::put(const std::string& account, const std::string& secret) {
    std::lock_guard lock(mutex_);
    items_[account] = secret;
}

// Applies to calls as loop() takes them from the queue. Calls already held stay held, even if this
// sets None, until release() answers them.
void FakeSecretService::hold(Hold what) {
    std::lock_guard lock(mutex_);
    hold_ = what;
}

void FakeSecretService::release() {
    std::unique_lock lock(mutex_);
    hold_ = Hold::None;
    // The list is taken out under the lock and handled without it, because handle() locks the
    // mutex itself. Newer calls can meanwhile be answered on the fake's thread.
    auto held = std::move(held_);
    held_.clear();
    lock.unlock();
    for (auto* message : held) {
        handle(message);
        g_object_unref(message);
    }
}

int FakeSecretService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// calls() can rise a moment before this does, because loop() moves the message over later, on its
// own thread.
int FakeSecretService::held() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(held_.size());
}

void FakeSecretService::lock() {
    std::lock_guard lock(mutex_);
    locked_ = true;
}

void FakeSecretService::start_fresh() {
    std::lock_guard lock(mutex_);
    fresh_ = true;
    items_.clear();
}

void FakeSecretService::prompt_writes(bool on) {
    std::lock_guard lock(mutex_);
    prompt_writes_ = on;
}

bool FakeSecretService::complete_prompt(bool dismissed) {
    std::unique_lock lock(mutex_);
    // On timeout nothing is changed, so a later call can still complete the pending request.
    if (!changed_.wait_for(lock, kPromptWaitLimit, [&] { return prompt_shown_; })) return false;
    prompt_shown_ = false;
    // Copied with the flags under the lock, as the signal is sent after its release, when handle()
    // may already have started another prompt.
    const std::string path = prompt_path_;
    const bool unlock = pending_unlock_;
    const bool create = pending_create_;
    pending_unlock_ = false;
    pending_create_ = false;
    GVariant* result = nullptr;
    if (dismissed && (unlock || create)) {
        // Nothing unlocked, nothing created: gnome-keyring completes a dismissed unlock or new keyring with
        // an empty result of the answer's own type, which libsecret takes as the answer.
        result = unlock ? object_paths({}) : g_variant_new_object_path("/");
    } else if (dismissed) {
        result = g_variant_new_string("");
    } else if (create) {
        fresh_ = false;
        result = g_variant_new_object_path(std::string(kCollection).c_str());
    } else if (unlock) {
        locked_ = false;
        std::vector<std::string> paths;
        for (const auto& [account, secret] : items_) paths.push_back(item_path(account));
        result = object_paths(paths);
    } else {
        // With neither flag set the prompt stands for a write, made now from the pair that
        // CreateItem kept.
        items_[pending_account_] = pending_secret_;
        result = g_variant_new_object_path(item_path(pending_account_).c_str());
    }
    // State is changed before the signal goes out, so a client that reacts to Completed at once
    // finds the item stored or the keyring open.
    lock.unlock();
    g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), "org.freedesktop.Secret.Prompt",
                                  "Completed", g_variant_new("(bv)", dismissed, result), nullptr);
    return true;
}

}  // namespace tavelo::testing
