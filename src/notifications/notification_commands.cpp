/*
 * Connects the commands a page can call to the notification manager. A typical handler decodes its
 * arguments, then runs a small body through with_manager, which holds the slot's lock shared and
 * answers with an error while the slot is empty. The reply is null, a JSON value, or an error with
 * a prefix naming the failed action. The slot is filled here by initialize_manually, which takes
 * the lock exclusively just to store the finished manager.
 */
#include "notifications/notification_commands.h"

#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "notifications/notification_manager.h"

using tavelo::core::AppHandle;
using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::core {

// Lets a handler ask for NotificationSettings by type. The specialization has to stand above the
// handlers, since the language requires it to be declared before the first use that would
// instantiate the template.
template <>
struct ArgDecoder<notifications::NotificationSettings> {
    static Result<notifications::NotificationSettings> decode(const Json& v) {
        return notifications::settings_from_json(v);
    }
};

template <>
struct ArgDecoder<notifications::Notification> {
    static Result<notifications::Notification> decode(const Json& v) {
        return notifications::notification_from_json(v);
    }
};

}  // namespace tavelo::core

namespace tavelo::notifications {

namespace {
constexpr std::string_view kLogTarget = "app_lib::notifications::commands";

constexpr std::string_view kNotInitialized = "Notification manager not initialized";

// The wrapper is a format string with one placeholder for the cause: "Failed to set consent: {}"
// and the error "disk full" give "Failed to set consent: disk full", and a bare "{}" passes the
// error on unchanged. As it is parsed at run time, a malformed wrapper throws instead of failing
// to compile.
Result<Json> null_or(const Result<void>& done, std::string_view wrapper) {
    if (!done) return make_error(fmt::format(fmt::runtime(wrapper), done.error()));
    return Json(nullptr);
}

// Runs `body` with the manager under the slot's read lock, held until the reply is ready.
template <class Body>
Result<Json> with_manager(CommandArgs& args, Body body) {
    // Shared locking lets several commands use the manager at once, while a store into the slot
    // waits for them. A body must not lock the slot exclusively, because its own thread already
    // holds the shared lock.
    auto slot = args.managed<NotificationManagerSlot>("managerState");
    std::shared_lock lock(slot->lock);
    if (!slot->manager) return make_error(std::string(kNotInitialized));
    return body(*slot->manager);
}

// Checks, creates and stores in separate steps. A shared lock cannot be turned into an exclusive
// one, so the first scope must end before the last begins, and creation in between runs without
// the slot lock, leaving other commands free to answer.
Result<void> initialize_manually(AppHandle& app, const std::shared_ptr<NotificationManagerSlot>& slot) {
    LOG_INFO("Manual initialization of notification manager requested");
    {
        std::shared_lock lock(slot->lock);
        // A manager that is already there counts as success, so repeating the command does no harm
        // to the one in use.
        if (slot->manager) return {};
    }
    auto manager = notifications::initialize_notification_manager(app);
    if (!manager) {
        LOG_ERROR("Failed to initialize notification manager manually: {}", manager.error());
        return make_error(fmt::format("Failed to initialize notification manager: {}", manager.error()));
    }
    {
        std::unique_lock lock(slot->lock);
        slot->manager = std::move(manager).value();
    }
    LOG_INFO("Notification manager initialized successfully via manual command");
    return {};
}

}  // namespace

void register_notification_commands(CommandRegistry& registry) {
    registry.bind("get_notification_settings", [](CommandArgs& args) -> Result<Json> {
        LOG_INFO("Getting notification settings");
        return with_manager(args,
                            [](NotificationManager& m) -> Result<Json> { return to_json(m.get_settings()); });
    });
    registry.bind("set_notification_settings", [](CommandArgs& args) -> Result<Json> {
        // Decoded before with_manager, so the slot is not locked while the JSON is read. Capturing
        // by reference works because with_manager calls the body before it returns.
        auto settings = args.required<notifications::NotificationSettings>("settings");
        LOG_INFO("Setting notification settings");
        return with_manager(args, [&](NotificationManager& m) {
            return null_or(m.update_settings(settings), "Failed to update settings: {}");
        });
    });
    registry.bind("is_notification_system_ready", [](CommandArgs& args) -> Result<Json> {
        auto slot = args.managed<NotificationManagerSlot>("managerState");
        std::shared_lock lock(slot->lock);
        // An empty slot is a plain false here, not an error as in with_manager, and the short
        // circuit keeps the null pointer from being followed.
        return Json(slot->manager && slot->manager->is_initialized());
    });
    registry.bind("show_test_notification", [](CommandArgs& args) -> Result<Json> {
        LOG_INFO("Showing test notification");
        return with_manager(args, [](NotificationManager& m) {
            return null_or(m.show_test_notification(), "Failed to show test notification: {}");
        });
    });
    registry.bind("show_notification", [](CommandArgs& args) -> Result<Json> {
        auto notification = args.required<notifications::Notification>("notification");
        // A page's title may name a meeting: debug level only.
        LOG_DEBUG("Showing custom notification: {}", notification.title);
        return with_manager(args, [&](NotificationManager& m) -> Result<Json> {
            // A notification held back by the settings also ends in null, because the manager
            // reports skipping as success.
            auto shown = m.show_notification(notification);
            if (!shown) return std::move(shown).take_error();  // already "Failed to show notification: {}"
            return Json(nullptr);
        });
    });
    registry.bind("set_notification_consent", [](CommandArgs& args) -> Result<Json> {
        auto consent = args.required<bool>("consent");
        LOG_INFO("Setting notification consent: {}", consent);
        return with_manager(args, [&](NotificationManager& m) {
            return null_or(m.set_consent(consent), "Failed to set consent: {}");
        });
    });
    registry.bind("initialize_notification_manager_manual", [](CommandArgs& args) -> Result<Json> {
        auto slot = args.managed<NotificationManagerSlot>("managerState");
        return null_or(initialize_manually(args.app(), slot), "{}");
    });
    // Fills an empty slot, gives consent, asks for permission and shows the test. The consent is
    // saved by the manager, so it stays in force for later notifications too.
    registry.bind("test_notification_with_auto_consent", [](CommandArgs& args) -> Result<Json> {
        auto slot = args.managed<NotificationManagerSlot>("managerState");
        LOG_INFO("Testing notification with automatic consent");
        bool empty = false;
        {
            // This scope must close before initialize_manually, which locks the same slot
            // exclusively and would otherwise wait for its own thread.
            std::shared_lock lock(slot->lock);
            empty = !slot->manager;
        }
        if (empty)
            if (auto made = initialize_manually(args.app(), slot); !made)
                return make_error(fmt::format("Failed to initialize manager: {}", made.error()));
        std::shared_lock lock(slot->lock);
        // The lock was released since the last look, so the slot is tested again before the
        // pointer is followed.
        if (!slot->manager) return make_error("Manager still not initialized");
        auto& m = *slot->manager;
        // Failures here and in the permission step are logged and passed over, since showing the
        // test notification consults neither setting.
        if (auto consent = m.set_consent(true); !consent)
            LOG_ERROR("Failed to set consent: {}", consent.error());
        if (auto permission = m.request_permission(); !permission)
            LOG_ERROR("Failed to request permission: {}", permission.error());
        return null_or(m.show_test_notification(), "Failed to show test notification: {}");
    });
    registry.bind("set_manual_dnd", [](CommandArgs& args) -> Result<Json> {
        auto enabled = args.required<bool>("enabled");
        LOG_INFO("Setting manual DND mode: {}", enabled);
        return with_manager(args, [&](NotificationManager& m) {
            return null_or(m.set_manual_dnd(enabled), "Failed to set manual DND: {}");
        });
    });
    registry.bind("is_dnd_active", [](CommandArgs& args) -> Result<Json> {
        return with_manager(args,
                            [](NotificationManager& m) -> Result<Json> { return Json(m.is_dnd_active()); });
    });
    registry.bind("get_system_dnd_status", [](CommandArgs& args) -> Result<Json> {
        return with_manager(args, [](NotificationManager& m) -> Result<Json> {
            // Asks the system handler, whereas is_dnd_active above reports the manual switch.
            return Json(m.system_handler().is_system_dnd_active());
        });
    });
    registry.bind("get_notification_stats", [](CommandArgs& args) -> Result<Json> {
        return with_manager(args,
                            [](NotificationManager& m) -> Result<Json> { return m.get_stats().to_json(); });
    });
    registry.bind("clear_notifications", [](CommandArgs& args) -> Result<Json> {
        LOG_INFO("Clearing all notifications");
        return with_manager(args, [](NotificationManager& m) -> Result<Json> {
            m.system_handler().clear_notifications();
            return Json(nullptr);
        });
    });
    registry.bind("request_notification_permission", [](CommandArgs& args) -> Result<Json> {
        LOG_INFO("Requesting notification permission");
        return with_manager(args, [](NotificationManager& m) -> Result<Json> {
            auto granted = m.request_permission();
            // An error means the answer could not be saved; a permission that was not granted is a
            // normal reply of false.
            if (!granted) return make_error(fmt::format("Failed to request permission: {}", granted.error()));
            return Json(*granted);
        });
    });
}

}  // namespace tavelo::notifications
