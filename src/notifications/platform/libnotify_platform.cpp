/*
 * Shows notifications through libnotify and asks whether a server answers. Both public calls take
 * the mutex and then pass `ensure_init`, which looks for a session bus before libnotify is started
 * or used. The body is escaped only when the server reports that it reads markup, so a plain-text
 * server does not display entities.
 */
#include "notifications/platform/notification_platform.h"

#include <libnotify/notify.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::notifications {
namespace {

constexpr const char* kAppName = "Tavelo";

// GLib would autolaunch a bus daemon when none is configured; look only where a session bus can be.
bool session_bus_configured() {
    // An empty address counts as unset, and the runtime directory is tried next.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // With /run/user/1000 this looks for /run/user/1000/bus. The `ec` overload turns a file system
    // error into false where the other one would throw.
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// What a server with the body-markup capability would read as markup is written as text.
std::string escape_markup(std::string_view text) {
    // One pass over the input, so the ampersands it adds are not escaped again: "a<b" becomes
    // "a&lt;b".
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Takes ownership of the error and frees it, so the text is copied first; null is accepted.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

class LibnotifyPlatform final : public NotificationPlatform {
public:
    Result<void> show(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        if (auto ready = ensure_init(); !ready) return ready;
        std::string shown_body = server_has_body_markup() ? escape_markup(body) : body;
        NotifyNotification* notification =
            notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
        GError* error = nullptr;
        gboolean shown = notify_notification_show(notification, &error);
        // Drops only our reference to the object; the notification already sent stays on screen.
        g_object_unref(notification);
        if (!shown) return make_error(take_error(error));
        return {};
    }

    bool server_available() override {
        std::lock_guard lock(mutex_);
        if (!ensure_init()) return false;
        // Null at the start, so the g_free calls below are harmless when no server fills them in.
        char *name = nullptr, *vendor = nullptr, *version = nullptr, *protocol_version = nullptr;
        bool answered = notify_get_server_info(&name, &vendor, &version, &protocol_version);
        g_free(name);
        g_free(vendor);
        g_free(version);
        g_free(protocol_version);
        return answered;
    }

private:
    // Called with mutex_ held: libnotify keeps process-wide state and is not thread-safe.
    Result<void> ensure_init() {
        if (!session_bus_configured()) return make_error(std::string(kNoSessionBus));
        // libnotify is started once per process; later calls find it running.
        if (!notify_is_initted() && !notify_init(kAppName))
            return make_error("notification library failed to start");
        return {};
    }

    bool server_has_body_markup() {
        GList* caps = notify_get_server_caps();
        bool markup = false;
        for (GList* c = caps; c; c = c->next)
            if (c->data && std::string_view(static_cast<const char*>(c->data)) == "body-markup")
                markup = true;
        // The caller owns both the list and its strings, so both are freed.
        g_list_free_full(caps, g_free);
        return markup;
    }

    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<NotificationPlatform> make_libnotify_platform() {
    return std::make_shared<LibnotifyPlatform>();
}

}  // namespace tavelo::notifications
