#include "shell/transports/desktop_claim.h"

#include "core/logging/log.h"
#include "platform/directories.h"

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace tavelo::shell {
namespace {
constexpr std::string_view kLogTarget = "app_lib::webkit";
constexpr guint32 kDoNotQueue = 0x4;      // RequestName: fail at once when another connection owns the name
constexpr guint32 kNameExists = 3;        // RequestName's reply when another connection owns it
constexpr std::size_t kDigestChars = 32;  // of the folder's SHA-256: 128 bits tell profiles apart
// A holder that is ending runs the staged stop of its recording (bounded at 120 s) with its main loop
// gone, so it answers nobody meanwhile: asked in turns this long, a launch outlasts that stop.
constexpr int kRaiseTimeoutMs = 25'000;
constexpr int kRaiseAttempts = 6;

// The error's text; the error is freed and the pointer cleared for the next call that reports one.
std::string take_error_text(GError*& error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// GApplication's object path for an id of dot-separated letters, digits and '_'.
std::string object_path_of(const std::string& bus_name) {
    std::string path = "/" + bus_name;
    for (char& c : path)
        if (c == '.') c = '/';
    return path;
}

// Whether this connection now owns `bus_name`; nullopt (with the reason logged) when the bus cannot say.
std::optional<bool> request_name(GDBusConnection* bus, const std::string& bus_name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    if (!reply) {
        LOG_WARN("The session bus refused the window's name {}: {}", bus_name, take_error_text(error));
        return std::nullopt;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer != kNameExists;
}

// The launcher's token for focus, taken before GTK reads it and clears it from the environment; the
// holder's GtkApplication gives it to the display, so the raised window may take the focus.
GVariant* raise_platform_data(const std::optional<std::string>& startup_id,
                              const std::optional<std::string>& activation_token) {
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
    if (startup_id)
        g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id->c_str()));
    if (activation_token)
        g_variant_builder_add(&data, "{sv}", "activation-token",
                              g_variant_new_string(activation_token->c_str()));
    return g_variant_builder_end(&data);
}

std::optional<std::string> utf8_env(const char* name) {
    const char* value = g_getenv(name);
    if (!value || !*value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
    return std::string(value);
}

}  // namespace

struct DesktopClaim::Held {
    GDBusConnection* bus = nullptr;
    GtkApplication* application = nullptr;
    std::function<void()> raise;

    ~Held() {
        if (application) {
            g_signal_handlers_disconnect_by_data(application, this);
            g_object_unref(application);
        }
        if (bus) g_object_unref(bus);
    }
};

namespace {

void on_activate(GApplication*, gpointer data) {
    auto* held = static_cast<DesktopClaim::Held*>(data);
    LOG_INFO("Another launch of this profile asked for the window: raising it");
    if (held->raise) held->raise();
}

}  // namespace

std::string profile_bus_name(const std::filesystem::path& profile_dir) {
    std::error_code ec;
    auto folder = std::filesystem::weakly_canonical(profile_dir, ec);
    if (ec) folder = profile_dir.lexically_normal();
    const std::string& bytes = folder.native();
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                                reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string name =
        std::string(platform::kAppIdentifier) + ".Profile_" + std::string(digest, kDigestChars);
    g_free(digest);
    return name;
}

DesktopClaim::DesktopClaim(ClaimOutcome outcome, std::string bus_name, std::unique_ptr<Held> held)
    : outcome_(outcome), bus_name_(std::move(bus_name)), held_(std::move(held)) {}
DesktopClaim::~DesktopClaim() = default;
DesktopClaim::DesktopClaim(DesktopClaim&&) noexcept = default;
DesktopClaim& DesktopClaim::operator=(DesktopClaim&&) noexcept = default;

void DesktopClaim::on_raise(std::function<void()> raise) {
    if (held_) held_->raise = std::move(raise);
}

DesktopClaim DesktopClaim::take(const std::filesystem::path& profile_dir) {
    std::string bus_name = profile_bus_name(profile_dir);
    const auto startup_id = utf8_env("DESKTOP_STARTUP_ID");
    const auto activation_token = utf8_env("XDG_ACTIVATION_TOKEN");
    GError* error = nullptr;
    auto held = std::make_unique<Held>();
    held->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!held->bus) {
        LOG_WARN("No session bus ({}): the window opens without looking for another one of this profile",
                 take_error_text(error));
        return DesktopClaim(ClaimOutcome::NoSessionBus, std::move(bus_name), nullptr);
    }
    for (int attempt = 0; attempt < kRaiseAttempts; ++attempt) {
        auto ours = request_name(held->bus, bus_name);
        if (!ours) return DesktopClaim(ClaimOutcome::NoSessionBus, std::move(bus_name), nullptr);
        if (*ours) break;
        // The holder: its window is asked for, and answers once its main loop runs.
        GVariant* reply = g_dbus_connection_call_sync(
            held->bus, bus_name.c_str(), object_path_of(bus_name).c_str(), "org.freedesktop.Application",
            "Activate", g_variant_new("(@a{sv})", raise_platform_data(startup_id, activation_token)), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kRaiseTimeoutMs, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            return DesktopClaim(ClaimOutcome::RaisedRunningWindow, std::move(bus_name), nullptr);
        }
        // Gone since (a kill the bus had not seen yet), or ending: the name is asked for again.
        LOG_INFO("The window of this profile did not answer ({}); asking the bus again",
                 take_error_text(error));
        if (attempt + 1 == kRaiseAttempts)
            return DesktopClaim(ClaimOutcome::RunningWindowSilent, std::move(bus_name), nullptr);
    }
    if (!gtk_init_check(nullptr, nullptr))
        return DesktopClaim(ClaimOutcome::NoDisplay, std::move(bus_name), nullptr);
    // The name is ours already: registering serves the application interfaces a launcher and a later
    // launch call (Activate), dispatched on the main loop.
    held->application = gtk_application_new(bus_name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(held->application, "activate", G_CALLBACK(on_activate), held.get());
    if (!g_application_register(G_APPLICATION(held->application), nullptr, &error))
        LOG_WARN("The window's application interface is not served ({}): a later launch cannot raise it",
                 take_error_text(error));
    return DesktopClaim(ClaimOutcome::Ours, std::move(bus_name), std::move(held));
}

}  // namespace tavelo::shell
