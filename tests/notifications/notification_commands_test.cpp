// The command frame in-process: the empty slot, the manual initialisation and the sequences of their own.
#include "notifications/notification_commands.h"
#include "notifications/consent_manager.h"
#include "notifications/notification_manager.h"
#include "notifications/platform/recording_platform.h"
#include "tests/support/command_harness.h"

#include <gtest/gtest.h>

using tavelo::util::Json;

namespace tavelo::notifications {
namespace {

// Calls the notification commands by name through an in-process harness and checks the replies,
// the manager slot, the settings file and what the recording platform was asked to show. The slot
// starts empty, so a test fills it through a command first if it needs a manager. The fixture's
// own ConsentManager works on the same stored settings as the commands, which lets a test prepare
// the file and read back what a command wrote.
struct Commands {
    testing::CommandHarness harness{register_notification_commands};
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<NotificationManagerSlot> slot = std::make_shared<NotificationManagerSlot>();
    ConsentManager consent = ConsentManager::create().value();  // the test program's own XDG folder

    Commands() {
        harness.app().managed().manage(slot);
        harness.app().managed().manage<NotificationPlatform>(platform);
    }
    testing::CommandReply call(const std::string& name, Json args = Json::object()) {
        return harness.call(name, std::move(args));
    }
};

TEST(NotificationCommands, AnEmptySlotAndTheManualInitialisation) {
    Commands c;
    EXPECT_EQ(c.call("is_notification_system_ready").value, false);
    for (const char* name :
         {"is_dnd_active", "get_notification_stats", "show_test_notification", "clear_notifications"}) {
        // For a refused call the reply carries the error text in value, so ok has to be checked to
        // tell it from a result.
        auto reply = c.call(name);
        EXPECT_FALSE(reply.ok) << name;
        EXPECT_EQ(reply.value, "Notification manager not initialized") << name;
    }
    EXPECT_TRUE(c.call("initialize_notification_manager_manual").value.is_null());
    EXPECT_EQ(c.call("is_notification_system_ready").value, true);
    auto first = c.slot->manager;
    EXPECT_TRUE(c.call("initialize_notification_manager_manual").value.is_null());
    // Compares the pointers, not the settings: a second initialisation that built an equal manager
    // would fail here.
    EXPECT_EQ(c.slot->manager, first) << "a filled slot keeps its manager";
    // Created by hand, the manager records no consent: the gate holds, the test notification passes.
    EXPECT_EQ(c.call("get_notification_stats").value["consent_given"], false);
    EXPECT_TRUE(c.call("clear_notifications").value.is_null());
}

TEST(NotificationCommands, AutoConsentRecordsBothAndShowsTheTestNotification) {
    Commands c;
    // Stores a refusal first, so that the consent found afterwards must come from the command and
    // not from what the file held before.
    ASSERT_TRUE(c.consent.set_consent(false));
    auto reply = c.call("test_notification_with_auto_consent");
    ASSERT_TRUE(reply.ok) << reply.value;
    auto stored = *c.consent.load_settings();
    EXPECT_TRUE(stored.consent_given);
    EXPECT_TRUE(stored.system_permission_granted);
    // The manager's copy and the file have to agree after the command, field by field.
    EXPECT_EQ(c.call("get_notification_settings").value, to_json(stored));
    ASSERT_EQ(c.platform->shown().size(), 1u);
    EXPECT_EQ(c.platform->shown()[0].title, "Tavelo");
    EXPECT_EQ(c.call("request_notification_permission").value, true);
}

TEST(NotificationCommands, ArgumentsAreReadBeforeTheBodyRuns) {
    Commands c;
    // Fills the slot first, so the refusals below cannot be put down to a missing manager.
    ASSERT_TRUE(c.call("initialize_notification_manager_manual").ok);
    // Complete except for sound, which has no default. The error names both the argument and the
    // field.
    Json lacking_sound = {{"title", "T"},
                          {"body", "B"},
                          {"notification_type", "Test"},
                          {"priority", "Low"},
                          {"timeout", "Default"}};
    auto reply = c.call("show_notification", {{"notification", lacking_sound}});
    EXPECT_EQ(reply.value,
              "invalid args `notification` for command `show_notification`: missing field `sound`");
    // A string is not converted to a boolean, not even one that reads like a yes.
    EXPECT_EQ(c.call("set_manual_dnd", {{"enabled", "yes"}}).value,
              "invalid args `enabled` for command `set_manual_dnd`: invalid type: string \"yes\", expected a "
              "boolean");
    EXPECT_TRUE(c.platform->shown().empty());
}

}  // namespace
}  // namespace tavelo::notifications
