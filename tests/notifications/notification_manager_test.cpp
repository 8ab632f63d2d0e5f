// The gate, the settings copy against the file, and what reaches the platform.
#include "notifications/notification_manager.h"
#include "notifications/platform/recording_platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tavelo::notifications {
namespace {

// Checks the notification manager on a recording platform and a settings file in a temporary
// folder. The fixture stores the settings, creates the manager, which copies them from the file,
// and then initialises it. Tests act through the manager and look at three places that can differ:
// its own copy, the file read through a separate ConsentManager, and the notifications that
// reached the platform.
struct Managed {
    testing::TempDir dir{"tavelo-manager-"};
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    ConsentManager consent = ConsentManager::in_folder(dir.path()).value();
    std::shared_ptr<NotificationManager> manager;

    // With write set to false no file is stored, which stands for a first launch. EXPECT is used
    // because a constructor cannot leave through ASSERT's return.
    explicit Managed(const NotificationSettings& stored, bool write = true) {
        if (write) {
            EXPECT_TRUE(consent.save_settings(stored));
        }
        manager = NotificationManager::create(platform, consent).value();
        EXPECT_TRUE(manager->initialize());
    }
    std::size_t shown() const { return platform->shown().size(); }
};

// The smallest settings that let a notification through; the other fields keep their defaults,
// whose reminder minutes include 1 but not 2.
NotificationSettings allowed() {
    NotificationSettings s;
    s.consent_given = true;
    s.system_permission_granted = true;
    return s;
}

Notification of(NotificationType type, NotificationPriority priority) {
    Notification n;
    n.title = "Title";
    n.body = "Body";
    n.notification_type = std::move(type);
    n.priority = priority;
    return n;
}

// Each case changes one thing against the allowed settings, so a wrong result points at one step
// of the gate. Critical priority gets past Do Not Disturb but not past missing consent, and the
// test type has no switch of its own among the type preferences.
TEST(NotificationGate, ConsentPermissionDndAndTypeInThatOrder) {
    auto dnd = allowed();
    dnd.manual_dnd_mode = true;
    auto no_consent = allowed();
    no_consent.consent_given = false;
    auto types_off = allowed();
    types_off.notification_preferences.show_meeting_reminders = false;
    types_off.notification_preferences.show_system_errors = false;
    const Notification high_reminder = of(MeetingReminderType{1}, NotificationPriority::High);
    const Notification critical_test = of(TestType{}, NotificationPriority::Critical);
    const Notification critical_reminder = of(MeetingReminderType{1}, NotificationPriority::Critical);
    const Notification error = of(SystemErrorType{"x"}, NotificationPriority::Normal);
    const Notification test = of(TestType{}, NotificationPriority::Low);
    // Name of the case, stored settings, notification, and whether it reaches the platform.
    const std::vector<std::tuple<std::string, NotificationSettings, Notification, bool>> cases = {
        {"allowed reminder", allowed(), high_reminder, true},
        {"dnd holds High", dnd, high_reminder, false},
        {"dnd passes Critical", dnd, critical_test, true},
        {"dnd passes a Critical reminder", dnd, critical_reminder, true},
        {"no consent holds a test-type notification", no_consent, critical_test, false},
        {"types off: test still shown", types_off, test, true},
        {"types off: error held", types_off, error, false},
        {"types off: reminder held", types_off, high_reminder, false},
    };
    for (const auto& [name, settings, notification, expected] : cases) {
        // A new manager and platform for each case, so the count starts at zero.
        Managed m(settings);
        // A notification held back by the gate is still a success; the count on the platform is
        // what tells held from shown.
        ASSERT_TRUE(m.manager->show_notification(notification)) << name;
        EXPECT_EQ(m.shown(), expected ? 1u : 0u) << name;
    }
}

TEST(NotificationGate, TheTestNotificationSkipsTheGate) {
    auto off = NotificationSettings{};
    // The test notification has Normal priority, so this switch alone would hold it if it went
    // through the gate.
    off.manual_dnd_mode = true;
    Managed m(off);
    ASSERT_TRUE(m.manager->show_test_notification());
    ASSERT_EQ(m.shown(), 1u);
    EXPECT_EQ(m.platform->shown()[0].title, "Tavelo");
    EXPECT_EQ(m.platform->shown()[0].body,
              "This is a test notification to verify the system is working correctly");
}

TEST(NotificationGate, MeetingReminderOnlyForAListedMinute) {
    Managed m(allowed());
    // Minute 2 is not in the list: the call succeeds and shows nothing. The match is exact, so a
    // listed 1 does not cover it.
    ASSERT_TRUE(m.manager->show_meeting_reminder("Weekly sync", 2));
    EXPECT_EQ(m.shown(), 0u);
    ASSERT_TRUE(m.manager->show_meeting_reminder("Weekly sync", 1));
    ASSERT_EQ(m.shown(), 1u);
    EXPECT_EQ(m.platform->shown()[0].body, "Meeting 'Weekly sync' starts in 1 minutes");
}

TEST(NotificationGate, OutsideTextIsStrippedAndCut) {
    Managed m(allowed());
    auto n = of(SystemErrorType{"x"}, NotificationPriority::Normal);
    n.title = "Ti\x1btle\nnext";
    // In the body the line break stays, the tab becomes a space, and the bell and U+0085 are
    // dropped. The title is a single line: its escape character goes and its line break turns into
    // a space.
    n.body = "line\none\ttab\x07\u0085 <b>&</b> " + std::string(1 << 20, 'x');
    ASSERT_TRUE(m.manager->show_notification(n));
    auto shown = m.platform->shown().at(0);
    EXPECT_EQ(shown.title, "Title next");
    EXPECT_EQ(shown.body.substr(0, 24), "line\none tab <b>&</b> xx");  // markup is the backend's to escape
    // The body is over 1 MiB and its tail is plain one-byte characters, so the cut lands exactly
    // on the limit.
    EXPECT_EQ(shown.body.size(), kMaxBodyBytes);
}

TEST(NotificationGate, PlatformFailureIsReportedWithItsText) {
    Managed m(allowed());
    // The failure text is passed on behind a fixed prefix. The notification has to pass the gate
    // first, or the platform would not be asked and no error would come back.
    m.platform->set_failure("T");
    auto shown = m.manager->show_notification(of(TestType{}, NotificationPriority::Normal));
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "Failed to show notification: T");
}

TEST(NotificationManager, FirstLaunchThenConsentAndPermission) {
    Managed m(NotificationSettings{}, /*write=*/false);
    // No stored choice is different from a stored refusal: nullopt here, not false.
    EXPECT_EQ(m.manager->stored_consent(), std::nullopt);
    // initialize asked the server and wrote the answer; the copy keeps what the file held at creation.
    EXPECT_TRUE(m.consent.load_settings()->system_permission_granted);
    EXPECT_FALSE(m.manager->get_stats().system_permission_granted);
    // Unlike initialize, these two calls update the manager's copy along with the file, as the
    // stats below show.
    ASSERT_TRUE(m.manager->set_consent(true));
    ASSERT_EQ(m.manager->request_permission().value(), true);
    auto stats = m.manager->get_stats().to_json();
    // Compared as text, so the names and the order of the five fields are checked too.
    EXPECT_EQ(stats.dump(),
              R"({"consent_given":true,"system_permission_granted":true,"manual_dnd_active":false,)"
              R"("system_dnd_active":false,"meeting_reminders_enabled":true})");
    // A second manager sees the stored choice.
    auto again = NotificationManager::create(m.platform, m.consent).value();
    EXPECT_EQ(again->stored_consent(), std::optional<bool>(true));
}

TEST(NotificationManager, NoServerMeansNoPermission) {
    testing::TempDir dir{"tavelo-manager-"};
    auto platform = std::make_shared<RecordingPlatform>();
    platform->set_available(false);
    auto consent = ConsentManager::in_folder(dir.path()).value();
    auto manager = NotificationManager::create(platform, consent).value();
    // A missing server is not an error: initialize succeeds, and the request answers with the
    // value false.
    ASSERT_TRUE(manager->initialize());
    EXPECT_FALSE(manager->request_permission().value());
    EXPECT_FALSE(consent.load_settings()->system_permission_granted);
}

TEST(NotificationManager, UpdateSettingsRefusesOver1440AndKeepsTheMicPreferences) {
    Managed m(allowed());
    auto chosen = allowed();
    // One minute over the limit refuses the whole update, the valid 5 included, and the file keeps
    // what it had.
    chosen.notification_preferences.meeting_reminder_minutes = {5, 1441};
    auto refused = m.manager->update_settings(chosen);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Meeting reminder cannot be more than 24 hours (1440 minutes)");
    EXPECT_EQ(*m.consent.load_settings(), allowed());

    // The microphone watcher changed its preferences after the manager read the file.
    ASSERT_TRUE(m.consent.modify_settings(
        [](NotificationSettings& s) { s.mic_watcher_preferences.enabled = false; }));
    // 1440 minutes, 24 times 60, is itself allowed.
    chosen.notification_preferences.meeting_reminder_minutes = {1440};
    chosen.consent_given = false;
    // The settings passed in still carry the microphone preferences they were built with. The
    // update takes that part from the file instead, so the false written above survives, and the
    // manager's copy ends up equal to the merged file.
    ASSERT_TRUE(m.manager->update_settings(chosen));
    auto stored = *m.consent.load_settings();
    EXPECT_EQ(stored.notification_preferences.meeting_reminder_minutes, std::vector<std::uint64_t>{1440});
    EXPECT_FALSE(stored.mic_watcher_preferences.enabled);
    EXPECT_EQ(m.manager->get_settings(), stored);
    // Consent withdrawn through the settings holds at once.
    ASSERT_TRUE(m.manager->show_notification(of(TestType{}, NotificationPriority::Critical)));
    EXPECT_EQ(m.shown(), 0u);
}

TEST(NotificationManager, ManualDndIsSavedAndCounted) {
    Managed m(allowed());
    ASSERT_TRUE(m.manager->set_manual_dnd(true));
    // The manual switch is enough by itself. The stats keep the two sources apart, so the system's
    // own state stays false.
    EXPECT_TRUE(m.manager->is_dnd_active());
    EXPECT_TRUE(m.consent.load_settings()->manual_dnd_mode);
    auto stats = m.manager->get_stats();
    EXPECT_TRUE(stats.manual_dnd_active);
    EXPECT_FALSE(stats.system_dnd_active);
}

}  // namespace
}  // namespace tavelo::notifications
