// One desktop window per profile: a later launch of the same profile raises the running window and ends
// before it opens the database, also while that window records; another profile opens its own window; a
// window ended by SIGKILL leaves nothing that keeps the next launch from opening one.
#include "shell/transports/desktop_claim.h"
#include "tests/support/app_process.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"
#include "tests/support/session_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have_peers() { return std::getenv("TAVELO_PEERS_ENV") && std::getenv("DISPLAY"); }

constexpr std::string_view kDatabaseOpened = "Database path: ";
constexpr std::string_view kRaisedHere = "Another launch of this profile asked for the window: raising it";
constexpr std::string_view kRaisedThere = "The window of this profile is open already";

// Says "claim probe <tag> ready" once its page has loaded; with `record`, first starts a recording and
// says how that went ("claim probe <tag> recording started").
std::string page_script(const std::string& tag, bool record) {
    std::string script = R"JS(
(async () => {
  if (sessionStorage.getItem('claimProbe')) return;
  sessionStorage.setItem('claimProbe', '1');
  const call = (cmd, args = {}) => window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({ cmd, args }));
  const say = (message) => call('write_frontend_log', { level: 'info', message: 'claim probe __TAG__ ' + message });
  if (__RECORD__) {
    await call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });
    await call('start_recording_with_devices_and_meeting',
      { micDeviceName: 'VirtualMic (input)', systemDeviceName: 'Speakers (output)', meetingName: 'Claim' })
      .then(() => say('recording started'), (e) => say('recording refused: ' + String(e && e.message || e)));
  }
  await say('ready');
})();
)JS";
    script.replace(script.find("__TAG__"), 7, tag);
    script.replace(script.find("__RECORD__"), 10, record ? "true" : "false");
    return script;
}

// A second launch while the window records: the window is raised, the launch ends with 0 without opening
// the database, and the recording goes on alone. The headless role is untouched.
TEST(DesktopClaim, ASecondLaunchRaisesTheRecordingWindowAndEnds) {
    if (!have_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus, PulseAudio)";
    AppFolders folders;
    fs::create_directories(folders.app_data() / "models");
    fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
    AppProcess window(folders, page_script("first", true));
    auto started = window.wait_log("claim probe first recording ", 120s);  // a guard, not a speed check
    ASSERT_EQ(started, "started") << "ended with " << window.wait_exit(0s).value_or(999) << ": "
                                  << window.stderr_text() << window.log_text();
    ASSERT_TRUE(window.wait_log("claim probe first ready", 60s));
    const auto opened_before = folders.log_lines_with(std::string(kDatabaseOpened));
    EXPECT_EQ(opened_before, 1u);

    AppProcess second(folders, page_script("second", false));
    EXPECT_EQ(second.wait_exit(120s), 0) << second.stderr_text();
    EXPECT_TRUE(window.wait_log(std::string(kRaisedHere), 60s));
    EXPECT_EQ(folders.log_lines_with(std::string(kRaisedThere)), 1u);
    EXPECT_EQ(folders.log_lines_with(std::string(kDatabaseOpened)), opened_before);
    EXPECT_EQ(folders.log_lines_with("claim probe second"), 0u);
    ASSERT_TRUE(window.alive());

    // One recording, the window's.
    std::size_t meeting_folders = 0;
    for (const auto& entry : fs::directory_iterator(folders.videos() / "Tavelo"))
        meeting_folders += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(meeting_folders, 1u);

    HeadlessSession headless(folders);
    EXPECT_TRUE(headless.call("api_get_meetings").contains("ok"));
    EXPECT_EQ(headless.finish(), 0);
    EXPECT_TRUE(window.alive());
    EXPECT_FALSE(has_sanitizer_report(second.stderr_text())) << second.stderr_text();
}

// Profiles are told apart by their data folder; a window killed with SIGKILL leaves no claim behind, so
// the launch right after it opens the window.
TEST(DesktopClaim, OtherProfilesAndAKilledWindowDoNotBlockALaunch) {
    if (!have_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    AppFolders first_profile;
    AppFolders other_profile;
    AppProcess first(first_profile, page_script("first", false));
    ASSERT_TRUE(first.wait_log("claim probe first ready", 120s)) << first.stderr_text();
    AppProcess other(other_profile, page_script("other", false));
    ASSERT_TRUE(other.wait_log("claim probe other ready", 120s)) << other.stderr_text();
    EXPECT_TRUE(first.alive());
    EXPECT_EQ(first_profile.log_lines_with(std::string(kRaisedHere)), 0u);

    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_EQ(first.wait_exit(60s), -SIGKILL);
    AppProcess after_kill(first_profile, page_script("after-kill", false));
    EXPECT_TRUE(after_kill.wait_log("claim probe after-kill ready", 120s)) << after_kill.stderr_text();
    EXPECT_TRUE(after_kill.alive());
    EXPECT_EQ(first_profile.log_lines_with(std::string(kRaisedThere)), 0u);
    EXPECT_TRUE(other.alive());
}

// Holds a profile's name on the session bus as a window would, and ends (leaves the bus) when a launch asks
// it for the window, before answering: the moment between a holder's kill and the bus's noticing it.
class HolderThatEndsWhenAsked {
public:
    explicit HolderThatEndsWhenAsked(std::string bus_name) : bus_name_(std::move(bus_name)) {
        connection_ = connect_to_test_bus(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
        filter_ = g_dbus_connection_add_filter(connection_, hold_asks, this, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 answer = 0;
        if (reply) g_variant_get(reply, "(u)", &answer);
        if (reply) g_variant_unref(reply);
        owns_ = answer == 1;  // the primary owner
    }
    ~HolderThatEndsWhenAsked() { end(); }
    HolderThatEndsWhenAsked(const HolderThatEndsWhenAsked&) = delete;
    HolderThatEndsWhenAsked& operator=(const HolderThatEndsWhenAsked&) = delete;

    bool owns() const { return owns_; }
    bool asked() const { return asked_.load(); }
    void end() {
        if (!connection_) return;
        g_dbus_connection_remove_filter(connection_, filter_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(std::exchange(connection_, nullptr));
    }

private:
    static GDBusMessage* hold_asks(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                   gpointer data) {
        auto* self = static_cast<HolderThatEndsWhenAsked*>(data);
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        if (g_strcmp0(g_dbus_message_get_member(message), "Activate") == 0) self->asked_ = true;
        g_object_unref(message);  // never answered
        return nullptr;
    }

    std::string bus_name_;
    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    bool owns_ = false;
    std::atomic<bool> asked_{false};
};

// A launch that finds the profile's name held, and its holder gone when asked, asks the bus again and
// opens the window itself.
TEST(DesktopClaim, AHolderGoneWhenAskedDoesNotBlockTheLaunch) {
    if (!have_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    AppFolders folders;
    HolderThatEndsWhenAsked holder(shell::profile_bus_name(folders.app_data()));
    ASSERT_TRUE(holder.owns());
    AppProcess launch(folders, page_script("launch", false));
    for (int i = 0; i < 600 && !holder.asked() && launch.alive(); ++i)  // a guard, not a speed check
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(holder.asked()) << launch.stderr_text();
    holder.end();
    EXPECT_TRUE(launch.wait_log("claim probe launch ready", 120s)) << launch.stderr_text();
    EXPECT_EQ(folders.log_lines_with("The window of this profile did not answer"), 1u);
    EXPECT_EQ(folders.log_lines_with(std::string(kRaisedThere)), 0u);
    EXPECT_TRUE(launch.alive());
}

// The names of the windows on the test display.
std::string window_names() {
    std::string names;
    if (FILE* pipe = ::popen("xwininfo -root -tree 2>&1", "r")) {
        char buffer[4096];
        for (std::size_t read; (read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            names.append(buffer, read);
        ::pclose(pipe);
    }
    return names;
}

// A window that does not answer (here a stopped process, as a stuck main loop or a long stop is): a later
// launch shows at once, in the pages' language, that it waits for it, and raises it and ends as soon as it
// answers again.
TEST(DesktopClaim, ALaunchShowsThatItWaitsForAStoppedWindowAndRaisesItOnceItAnswers) {
    if (!have_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    AppFolders folders;
    fs::create_directories(folders.app_data());
    std::ofstream(folders.app_data() / "preferences.json") << R"({"ui_locale":"en"})";
    AppProcess window(folders, page_script("first", false));
    ASSERT_TRUE(window.wait_log("claim probe first ready", 120s)) << window.stderr_text();
    ASSERT_EQ(::kill(window.pid(), SIGSTOP), 0);

    AppProcess second(folders, page_script("second", false));
    const bool shown = second.wait_log("this launch shows that it waits for it", 60s).has_value();
    const std::string names = window_names();
    const bool still_waiting = second.alive();
    ASSERT_EQ(::kill(window.pid(), SIGCONT), 0);
    EXPECT_TRUE(shown) << second.stderr_text();
    EXPECT_TRUE(still_waiting);
    EXPECT_NE(names.find("\"Tavelo is busy\""), std::string::npos) << names;
    EXPECT_EQ(second.wait_exit(60s), 0) << second.stderr_text();
    EXPECT_TRUE(window.wait_log(std::string(kRaisedHere), 60s));
    EXPECT_EQ(folders.log_lines_with("claim probe second"), 0u);
    EXPECT_TRUE(window.alive());
}

// A double-click: the second launch asks the first while that one owns the profile's name but serves no
// window yet (held there), hears that it knows no such object, asks again, and raises it once it is served.
TEST(DesktopClaim, ALaunchAMomentBehindAnotherRaisesItOnceItServesItsWindow) {
    if (!have_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    AppFolders folders;
    const fs::path hold = folders.root.path() / "hold-claim";
    std::ofstream(hold) << "held";
    AppProcess first(folders, page_script("first", false), {{"TAVELO_TEST_HOLD_CLAIM", hold.string()}});
    ASSERT_TRUE(first.wait_log("Test hold: the profile's name is ours", 120s)) << first.stderr_text();

    AppProcess second(folders, page_script("second", false));
    ASSERT_TRUE(second.wait_log("The window of this profile did not answer (", 60s)) << second.stderr_text();
    EXPECT_TRUE(second.alive()) << "ended at an unknown object: " << second.stderr_text();
    fs::remove(hold);
    EXPECT_TRUE(first.wait_log("claim probe first ready", 120s)) << first.stderr_text();
    EXPECT_EQ(second.wait_exit(60s), 0) << second.stderr_text();
    EXPECT_TRUE(first.wait_log(std::string(kRaisedHere), 60s));
    EXPECT_EQ(folders.log_lines_with("claim probe second"), 0u);
    EXPECT_TRUE(first.alive());
}

}  // namespace
}  // namespace tavelo::testing
