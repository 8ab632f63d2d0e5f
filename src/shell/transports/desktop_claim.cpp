#include "shell/transports/desktop_claim.h"

#include "core/logging/log.h"
#include "platform/directories.h"
#include "shell/transports/app_dialogs.h"
#include "shell/transports/busy_holder_window.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tavelo::shell {
namespace {
constexpr std::string_view kLogTarget = "app_lib::webkit";
constexpr guint32 kDoNotQueue = 0x4;      // RequestName: fail at once when another connection owns the name
constexpr guint32 kNameExists = 3;        // RequestName's reply when another connection owns it
constexpr std::size_t kDigestChars = 32;  // of the folder's SHA-256: 128 bits tell profiles apart
// One request for the window waits this long for its answer before the bus is asked about the name again.
constexpr int kRaiseTimeoutMs = 25'000;
// A holder that is ending runs the staged stop of its recording (bounded at 120 s) with its main loop
// gone, so it answers nobody meanwhile: past this, it is taken for stuck.
constexpr auto kStopBound = std::chrono::milliseconds(kRaiseTimeoutMs * 6);
// A raise takes a fraction of a second; past this the launch shows that it waits.
constexpr auto kBusyWindowAfter = std::chrono::milliseconds(1'000);
// A holder that owns the name but serves no window yet (a launch a moment earlier, still starting)
// answers at once that it knows no such object: asked again after this pause.
constexpr auto kAskAgainAfter = std::chrono::milliseconds(50);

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

// The process behind the holder's connection, as the bus knows it.
std::optional<pid_t> holder_pid(GDBusConnection* bus, const std::string& bus_name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid > 0 ? std::optional<pid_t>(pid_t(pid)) : std::nullopt;
}

enum class HolderAnswer : std::uint8_t { NameIsOurs, Raised, NoBus, Silent, StoppedWaiting };

// Asks the holder of the profile's name for its window until it answers, the name comes free (the holder
// ended) or the user stops waiting. An answer that it knows no such object (it owns the name and is still
// starting) or none within a request's time-out is no refusal: the bus is asked about the name again, then
// the holder again. Past a moment the wait shows itself in a window; past a recording's stop, it says how
// to end the holder, and waits on. Runs the default main context meanwhile (GTK's, once the window shows).
class HolderWait {
public:
    HolderWait(GDBusConnection* bus, std::string bus_name, std::optional<std::string> startup_id,
               std::optional<std::string> activation_token, PageLanguage language)
        : bus_(bus), bus_name_(std::move(bus_name)), startup_id_(std::move(startup_id)),
          activation_token_(std::move(activation_token)), language_(language),
          cancellable_(g_cancellable_new()) {}
    ~HolderWait() {
        g_cancellable_cancel(cancellable_);
        while (asking_) g_main_context_iteration(nullptr, TRUE);  // its callback holds `this`
        for (guint source : {busy_source_, stuck_source_, again_source_})
            if (source) g_source_remove(source);
        g_object_unref(cancellable_);
    }
    HolderWait(const HolderWait&) = delete;
    HolderWait& operator=(const HolderWait&) = delete;

    HolderAnswer run() {
        busy_source_ = g_timeout_add(guint(kBusyWindowAfter.count()), on_busy, this);
        stuck_source_ = g_timeout_add(guint(kStopBound.count()), on_stuck, this);
        ask();
        while (!answer_) {
            g_main_context_iteration(nullptr, TRUE);
            if (!answer_ && window_ && window_->closed()) answer_ = HolderAnswer::StoppedWaiting;
        }
        if (*answer_ == HolderAnswer::StoppedWaiting)
            LOG_INFO("Stopped waiting for the window of this profile: this launch ends");
        return *answer_;
    }

private:
    void ask() {
        asking_ = true;
        g_dbus_connection_call(
            bus_, bus_name_.c_str(), object_path_of(bus_name_).c_str(), "org.freedesktop.Application",
            "Activate", g_variant_new("(@a{sv})", raise_platform_data(startup_id_, activation_token_)),
            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kRaiseTimeoutMs, cancellable_, on_reply, this);
    }

    static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<HolderWait*>(data);
        self->asking_ = false;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
            g_variant_unref(reply);
            self->answer_ = HolderAnswer::Raised;
            return;
        }
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_clear_error(&error);
            return;
        }
        const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        // Said once per cause: a holder still starting answers the same many times.
        if (auto text = take_error_text(error); text != self->last_error_) {
            LOG_INFO("The window of this profile did not answer ({}); asking the bus again", text);
            self->last_error_ = std::move(text);
        }
        self->after_failure(timed_out);
    }

    void after_failure(bool timed_out) {
        auto ours = request_name(bus_, bus_name_);
        if (!ours) {
            answer_ = HolderAnswer::NoBus;
        } else if (*ours) {
            answer_ = HolderAnswer::NameIsOurs;
        } else if (timed_out) {
            ask();
        } else {
            again_source_ = g_timeout_add(guint(kAskAgainAfter.count()), on_again, this);
        }
    }

    static gboolean on_again(gpointer data) {
        auto* self = static_cast<HolderWait*>(data);
        self->again_source_ = 0;
        self->ask();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_busy(gpointer data) {
        auto* self = static_cast<HolderWait*>(data);
        self->busy_source_ = 0;
        self->window_ = BusyHolderWindow::show(self->language_);
        LOG_INFO("The window of this profile is busy: this launch {} that it waits for it",
                 self->window_ ? "shows" : "cannot show");
        return G_SOURCE_REMOVE;
    }

    static gboolean on_stuck(gpointer data) {
        auto* self = static_cast<HolderWait*>(data);
        self->stuck_source_ = 0;
        const auto pid = holder_pid(self->bus_, self->bus_name_);
        LOG_WARN(
            "The window of this profile has not answered for {} s, longer than a recording's stop: it "
            "is taken for stuck (process {})",
            std::chrono::duration_cast<std::chrono::seconds>(kStopBound).count(),
            pid ? std::to_string(*pid) : std::string("unknown"));
        if (self->window_)
            self->window_->say_holder_stuck(pid);
        else
            self->answer_ = HolderAnswer::Silent;
        return G_SOURCE_REMOVE;
    }

    GDBusConnection* bus_;
    std::string bus_name_;
    std::optional<std::string> startup_id_;
    std::optional<std::string> activation_token_;
    PageLanguage language_;
    GCancellable* cancellable_;
    bool asking_ = false;
    guint busy_source_ = 0;
    guint stuck_source_ = 0;
    guint again_source_ = 0;
    std::string last_error_;
    std::unique_ptr<BusyHolderWindow> window_;
    std::optional<HolderAnswer> answer_;
};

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

DesktopClaim DesktopClaim::take(const std::filesystem::path& profile_dir,
                                const std::function<void()>& once_named) {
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
    auto ours = request_name(held->bus, bus_name);
    if (!ours) return DesktopClaim(ClaimOutcome::NoSessionBus, std::move(bus_name), nullptr);
    if (!*ours) {
        // The holder: its window is asked for, and answers once its main loop runs.
        HolderWait wait(held->bus, bus_name, startup_id, activation_token, stored_page_language(profile_dir));
        switch (wait.run()) {
            case HolderAnswer::NameIsOurs: break;
            case HolderAnswer::Raised:
                return DesktopClaim(ClaimOutcome::RaisedRunningWindow, std::move(bus_name), nullptr);
            case HolderAnswer::NoBus:
                return DesktopClaim(ClaimOutcome::NoSessionBus, std::move(bus_name), nullptr);
            case HolderAnswer::Silent:
                return DesktopClaim(ClaimOutcome::RunningWindowSilent, std::move(bus_name), nullptr);
            case HolderAnswer::StoppedWaiting:
                return DesktopClaim(ClaimOutcome::StoppedWaiting, std::move(bus_name), nullptr);
        }
    }
    if (once_named) once_named();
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
