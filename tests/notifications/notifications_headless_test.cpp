// The notification commands in the real program. With the test peers (scripts/ci-peers) the notifications
// reach dunst on the private session bus and are read back from its history.
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using tavelo::util::Json;

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;

// Drives the notification commands in the running program and reads back from dunst's history what
// its server received. Delivery takes time, so a test polls until an expected notification turns
// up. To show that something was held back, it first waits for a notification sent later and then
// looks once for the missing one. Markers and notification ids keep the results apart from those
// of earlier tests on the same server.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try after the deadline, for a condition that came true during the final sleep.
    return done();
}

// Returns what the shell command printed. The exit status is ignored and a failed start gives an
// empty string, so callers judge by the text alone.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

struct Shown {
    std::int64_t id = 0;  // dunst numbers notifications in the order they arrive
    std::string summary;
    std::string body;
};

// Everything dunst showed: displayed notifications are closed first, which moves them into its history.
std::vector<Shown> dunst_history() {
    auto text = run("dunstctl close-all >/dev/null 2>&1; dunstctl history 2>/dev/null");
    // With exceptions switched off, unreadable output comes back as a discarded value.
    auto history = Json::parse(text, nullptr, false);
    std::vector<Shown> out;
    // No output, no data and an empty list count as "nothing shown yet", so a polling caller
    // simply tries again.
    if (history.is_discarded() || !history.contains("data") || history["data"].empty()) return out;
    // The history is a list within a list, and each field wraps its value in an object of its own,
    // hence the repeated "data".
    for (const auto& n : history["data"][0])
        out.push_back({n["id"]["data"].get<std::int64_t>(), n["summary"]["data"].get<std::string>(),
                       n["body"]["data"].get<std::string>()});
    return out;
}

// Waits up to about 20 s for a body with the marker and gives nullopt if none came. If several
// match, the last one in the history is returned.
std::optional<Shown> shown_containing(const std::string& marker) {
    std::optional<Shown> found;
    eventually([&] {
        for (auto& n : dunst_history())
            if (n.body.find(marker) != std::string::npos) found = n;
        return found.has_value();
    });
    return found;
}

// Looks once without waiting, so a false answer means something only after a notification sent
// later has been seen to arrive.
bool shown_anywhere(const std::string& marker) {
    for (auto& n : dunst_history())
        if (n.body.find(marker) != std::string::npos) return true;
    return false;
}

// The history keeps only the latest notifications, so arrivals are told by id, not by count.
std::int64_t last_id() {
    // Stays 0 for an empty history, so the first notification counts as new.
    std::int64_t last = 0;
    for (const auto& n : dunst_history()) last = std::max(last, n.id);
    return last;
}

const std::string kTestBody = "This is a test notification to verify the system is working correctly";

// The test notification has the same text each time, so a marker cannot tell one from the next;
// only ids above the given one count.
bool test_notification_after(std::int64_t id) {
    return eventually([&] {
        for (const auto& n : dunst_history())
            if (n.id > id && n.summary == "Tavelo" && n.body == kTestBody) return true;
        return false;
    });
}

// The process id and the clock reading keep markers from different runs and tests apart in a
// history they share.
std::string unique_marker(const std::string& name) {
    return name + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Leaves out the optional id and icon. The type may be any JSON value, so a test can also build a
// record the program has to refuse.
Json notification(const std::string& body, const std::string& priority, Json type = "Test") {
    return Json{{"title", "Check"},     {"body", body},         {"notification_type", std::move(type)},
                {"priority", priority}, {"timeout", "Default"}, {"sound", false}};
}

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class NotificationsHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before the program is started, so no session exists when the peers are not
        // there.
        if (!std::getenv("TAVELO_PEERS_ENV"))
            TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set (scripts/ci-peers start DIR)";
        session = std::make_unique<HeadlessSession>(folders);
        // The manager is set up while the program starts, so the commands wait until it reports
        // ready.
        ASSERT_TRUE(eventually([&] { return session->call("is_notification_system_ready")["ok"] == true; }));
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that ended early, when there is no session to finish.
        if (session) {
            EXPECT_EQ(session->finish(), 0);
        }
    }
    // Uses EXPECT because it returns a value. An error reply is reported here and then comes back
    // as null, so a null result alone does not prove success.
    Json ok(const std::string& command, const Json& args = Json::object()) {
        auto reply = session->call(command, args);
        EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
        return reply.value("ok", Json());
    }

    // Declared before the session so that it is destroyed after it: the program must not outlive
    // its folders.
    AppFolders folders;
    std::unique_ptr<HeadlessSession> session;
};

TEST_F(NotificationsHeadless, StartUpGrantsConsentAndTheTestNotificationReachesTheServer) {
    auto stats = ok("get_notification_stats");
    EXPECT_EQ(stats["consent_given"], true);
    EXPECT_EQ(stats["system_permission_granted"], true);
    auto file = read(folders.config() / "tavelo" / "notifications.json");
    EXPECT_NE(file.find("\"consent_given\": true"), std::string::npos) << file;

    // Read before sending, since an earlier test may have left the same text in the history.
    auto before = last_id();
    EXPECT_TRUE(ok("show_test_notification").is_null());
    EXPECT_TRUE(test_notification_after(before));
}

TEST_F(NotificationsHeadless, DoNotDisturbHoldsHighAndPassesCritical) {
    auto high = unique_marker("dnd-high"), critical = unique_marker("dnd-critical");
    EXPECT_TRUE(ok("set_manual_dnd", {{"enabled", true}}).is_null());
    EXPECT_EQ(ok("is_dnd_active"), true);
    EXPECT_EQ(ok("get_system_dnd_status"), false);
    // High goes first. Once the Critical one has arrived, a High one that had been let through
    // would be in the history too, so the single look at the end is enough.
    EXPECT_TRUE(ok("show_notification", {{"notification", notification(high, "High")}}).is_null());
    EXPECT_TRUE(ok("show_notification", {{"notification", notification(critical, "Critical")}}).is_null());
    ASSERT_TRUE(shown_containing(critical));
    EXPECT_FALSE(shown_anywhere(high));
}

TEST_F(NotificationsHeadless, WithoutConsentOnlyTheTestNotificationIsShown) {
    auto held = unique_marker("no-consent");
    EXPECT_TRUE(ok("set_notification_consent", {{"consent", false}}).is_null());
    EXPECT_TRUE(ok("show_notification", {{"notification", notification(held, "Critical")}}).is_null());
    // The test notification serves as the marker in time: it is sent after the held one, so its
    // arrival ends the wait.
    auto before = last_id();
    EXPECT_TRUE(ok("show_test_notification").is_null());
    ASSERT_TRUE(test_notification_after(before));
    EXPECT_FALSE(shown_anywhere(held));
}

TEST_F(NotificationsHeadless, OutsideTextIsShownAsTextAndBadArgumentsAreRefused) {
    auto marker = unique_marker("markup");
    std::string body = marker + " <b>Board</b> & <img src=\"http://127.0.0.1:9/t.png\"/>\x1b[31m";
    EXPECT_TRUE(ok("show_notification", {{"notification", notification(body, "Normal")}}).is_null());
    auto shown = shown_containing(marker);
    ASSERT_TRUE(shown);
    // The escape character is removed while the harmless rest, [31m, stays. Markup is escaped for
    // the server, so the tags arrive as visible text and the image is not an element it could
    // load.
    EXPECT_EQ(
        shown->body,
        marker + " &lt;b&gt;Board&lt;/b&gt; &amp; &lt;img src=&quot;http://127.0.0.1:9/t.png&quot;/&gt;[31m");

    auto big = unique_marker("big");
    EXPECT_TRUE(
        ok("show_notification", {{"notification", notification(big + std::string(1 << 20, 'x'), "Normal")}})
            .is_null());
    auto big_shown = shown_containing(big);
    ASSERT_TRUE(big_shown);
    // More than 1 MiB was sent. The unique marker stands at the front, so it survives the cut and
    // the notification can still be found.
    EXPECT_LE(big_shown->body.size(), 4096u);

    // Kept to show at the end that neither refused update touched the file.
    const std::string settings_before = read(folders.config() / "tavelo" / "notifications.json");
    auto settings = ok("get_notification_settings");
    settings["notification_preferences"]["meeting_reminder_minutes"] = {5, 1441};
    auto refused = session->call("set_notification_settings", {{"settings", settings}});
    EXPECT_EQ(refused["err"],
              "Failed to update settings: Meeting reminder cannot be more than 24 hours (1440 minutes)");
    auto no_key = settings;
    // The list still holds 1441, yet the error names the missing field: arguments are read
    // completely before the command checks their values.
    no_key.erase("mic_watcher_preferences");
    EXPECT_EQ(session->call("set_notification_settings", {{"settings", no_key}})["err"],
              "invalid args `settings` for command `set_notification_settings`: missing field "
              "`mic_watcher_preferences`");
    EXPECT_EQ(read(folders.config() / "tavelo" / "notifications.json"), settings_before);

    auto wrong_case = session->call("show_notification", {{"notification", notification("x", "critical")}});
    EXPECT_NE(wrong_case.value("err", "").find("unknown variant `critical`"), std::string::npos)
        << wrong_case.dump();
    auto bare =
        session->call("show_notification", {{"notification", notification("x", "High", "MeetingReminder")}});
    // A reminder type without its minutes is refused when the argument is read.
    EXPECT_TRUE(bare.contains("err")) << bare.dump();
}

TEST(NotificationsDamagedFile, TheManagerStaysEmptyAndTheFileUntouched) {
    AppFolders folders;
    fs::create_directories(folders.config() / "tavelo");
    const std::string damaged = "{\n  \"meeting_reminders\": true,\n  \"respect_do_";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    std::ofstream(folders.config() / "tavelo" / "notifications.json") << damaged;
    HeadlessSession session(folders);
    EXPECT_EQ(session.call("is_notification_system_ready")["ok"], false);
    EXPECT_EQ(session.call("is_dnd_active")["err"], "Notification manager not initialized");
    EXPECT_EQ(session.call("get_notification_stats")["err"], "Notification manager not initialized");
    auto manual = session.call("initialize_notification_manager_manual");
    // The manual attempt meets the same file and reports why it fails. The text breaks off inside
    // a string on its third line, which is the line the parser names.
    EXPECT_NE(manual.value("err", "").find("Failed to initialize notification manager: "), std::string::npos);
    EXPECT_NE(manual.value("err", "").find("parse error at line 3"), std::string::npos) << manual.dump();
    EXPECT_EQ(session.finish(), 0);
    // Compared after the program has ended, so a write at shutdown would be noticed as well.
    EXPECT_EQ(read(folders.config() / "tavelo" / "notifications.json"), damaged);
}

}  // namespace
}  // namespace tavelo::testing
