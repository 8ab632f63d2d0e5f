// notifications.json: the exact text, the reading rules, and writers that must not lose each other's changes.
#include "notifications/consent_manager.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavelo::notifications {
namespace {
namespace fs = std::filesystem;

// Compared byte for byte with what the manager writes, so the two-space indent and the missing
// final newline matter. Other tests cut or patch this text by searching for exact fragments,
// whitespace included.
const std::string kDefaultsText = R"({
  "meeting_reminders": true,
  "respect_do_not_disturb": true,
  "notification_sound": true,
  "system_permission_granted": false,
  "consent_given": false,
  "manual_dnd_mode": false,
  "notification_preferences": {
    "show_meeting_reminders": true,
    "show_system_errors": true,
    "meeting_reminder_minutes": [
      1
    ]
  },
  "mic_watcher_preferences": {
    "enabled": true,
    "debounce_activate_ms": 2000,
    "debounce_deactivate_ms": 5000,
    "ignored_apps": [
      "Tavelo"
    ]
  }
})";

// A file that can't be opened reads as empty text, so comparing with the expected content fails
// instead of throwing.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The defaults' text with one replacement.
std::string defaults_with(const std::string& from, const std::string& to) {
    auto text = kDefaultsText;
    // Only the first match is replaced. An absent fragment is reported by name, and then replace
    // throws std::out_of_range, so no test goes on with unpatched text.
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Members are initialised in this order: the temp dir must exist before the path below it is
// formed, and the manager needs that path. Tests write straight into the folder afterwards,
// relying on in_folder having created it.
struct Folder {
    testing::TempDir dir{"tavelo-settings-"};
    fs::path folder = dir.path() / "config" / "tavelo";
    ConsentManager consent = ConsentManager::in_folder(folder).value();
};

TEST(SettingsFile, NoFileGivesTheDefaultsAndWritesNothing) {
    Folder f;
    struct stat info {};
    ASSERT_EQ(::stat(f.folder.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: access for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto loaded = f.consent.load_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, NotificationSettings{});
    EXPECT_FALSE(fs::exists(f.consent.path()));
    EXPECT_FALSE(f.consent.has_consent());

    ASSERT_TRUE(f.consent.set_consent(true));
    // The first change writes the whole defaults text, not just the changed key.
    EXPECT_EQ(read(f.consent.path()), defaults_with("\"consent_given\": false", "\"consent_given\": true"));
}

TEST(SettingsFile, RoundTripsAsGoldenText) {
    Folder f;
    ASSERT_TRUE(f.consent.save_settings(NotificationSettings{}));
    EXPECT_EQ(read(f.consent.path()), kDefaultsText);
    EXPECT_EQ(*f.consent.load_settings(), NotificationSettings{});

    NotificationSettings odd;
    // An empty list stays on one line as [], while a filled one puts each element on its own line,
    // as the two text checks show.
    odd.notification_preferences.meeting_reminder_minutes = {};
    odd.mic_watcher_preferences.ignored_apps = {"Zoom \"Meetings\"", "Телемост"};
    ASSERT_TRUE(f.consent.save_settings(odd));
    auto text = read(f.consent.path());
    EXPECT_NE(text.find("\"meeting_reminder_minutes\": []"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Zoom \\\"Meetings\\\"\",\n      \"Телемост\""), std::string::npos) << text;
    EXPECT_EQ(*f.consent.load_settings(), odd);
}

TEST(SettingsFile, BadFilesFailWithTheirCauseAndStayAsTheyAre) {
    // Cuts before the comma that leads to the last block and closes the object again, so the text
    // is valid JSON and only the key is absent.
    const std::string missing_mic =
        kDefaultsText.substr(0, kDefaultsText.find(",\n  \"mic_watcher_preferences\"")) + "\n}";
    // Each pair is a file's text and a fragment its error must contain. An empty file is an error,
    // unlike an absent one, and a repeated key is refused rather than letting the last value win.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {missing_mic, "missing field `mic_watcher_preferences`"},
        {defaults_with("    \"show_system_errors\": true,\n", ""), "missing field `show_system_errors`"},
        {defaults_with("\"consent_given\": false,", "\"consent_given\": false, \"consent_given\": true,"),
         "duplicate field `consent_given`"},
        {kDefaultsText.substr(0, kDefaultsText.size() / 2), "unexpected end of input"},
        {"not json", "parse error"},
        {"", "parse error"},
        {kDefaultsText + " {}", "parse error"},
        {defaults_with("      1\n", "      -1\n"), "invalid value: integer `-1`, expected u64"},
        {defaults_with("      1\n", "      1.5\n"), "expected u64"},
        {defaults_with("\"debounce_activate_ms\": 2000", "\"debounce_activate_ms\": \"2000\""),
         "expected u64"},
        {defaults_with("\"enabled\": true", "\"enabled\": 1"), "expected a boolean"},
        {"[]", "expected struct NotificationSettings"},
        {std::string("{\"meeting_reminders\": \"\xff\"}"), "valid UTF-8"},
    };
    for (const auto& [text, cause] : cases) {
        Folder f;
        write(f.consent.path(), text);
        auto loaded = f.consent.load_settings();
        ASSERT_FALSE(loaded) << text;
        EXPECT_NE(loaded.error().find(cause), std::string::npos) << loaded.error();
        // A change has to read the file first, so a broken file blocks it. has_consent can't
        // report an error and answers no instead.
        EXPECT_FALSE(f.consent.set_consent(true));
        EXPECT_FALSE(f.consent.has_consent());
        EXPECT_EQ(read(f.consent.path()), text) << "a broken file is never replaced";
    }
}

TEST(SettingsFile, UnknownKeysAreSkippedAndLargeMinutesLoad) {
    Folder f;
    // replace(1, 0, ...) inserts the unknown key right after the opening brace. 1441 is one minute
    // more than a day and must load without being capped.
    write(f.consent.path(),
          defaults_with("      1\n", "      1441\n").replace(1, 0, "\n  \"extra\": [1, 2],"));
    auto loaded = f.consent.load_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->notification_preferences.meeting_reminder_minutes, std::vector<std::uint64_t>{1441});
    // Saving writes the known fields only, so the unknown key is gone after the first change.
    ASSERT_TRUE(f.consent.set_manual_dnd(true));
    EXPECT_EQ(read(f.consent.path()).find("extra"), std::string::npos);
}

TEST(SettingsFile, ConcurrentWritersLoseNothing) {
    Folder f;
    // Two other holders of the same file: the reminder settings and the microphone watcher's preferences.
    auto reminders = ConsentManager::in_folder(f.folder).value();
    // Separate objects on one path, so whatever keeps their updates apart must work across
    // instances.
    auto mic = ConsentManager::in_folder(f.folder).value();
    constexpr int kRounds = 100;
    std::thread a([&] {
        for (int i = 1; i <= kRounds; ++i) {
            NotificationSettings chosen;
            chosen.notification_preferences.meeting_reminder_minutes = {static_cast<std::uint64_t>(i)};
            // The replacement starts from defaults, where the debounce is 2000. Unless the stored
            // microphone block is kept, this write would undo the other thread's value.
            ASSERT_TRUE(reminders.replace_keeping_mic_preferences(chosen));
        }
    });
    std::thread b([&] {
        for (int i = 1; i <= kRounds; ++i)
            ASSERT_TRUE(mic.modify_settings([i](NotificationSettings& s) {
                s.mic_watcher_preferences.debounce_activate_ms = static_cast<std::uint64_t>(i);
            }));
    });
    a.join();
    b.join();
    auto stored = *f.consent.load_settings();
    // Both last rounds write 100, so both values must be 100 however the threads interleave. A
    // final write based on a stale copy would bring back an older number. The braces make a list
    // holding 100, not a hundred elements.
    EXPECT_EQ(stored.notification_preferences.meeting_reminder_minutes, std::vector<std::uint64_t>{kRounds});
    EXPECT_EQ(stored.mic_watcher_preferences.debounce_activate_ms, static_cast<std::uint64_t>(kRounds));
    for (const auto& entry : fs::directory_iterator(f.folder))
        EXPECT_EQ(entry.path().filename(), kSettingsFileName) << "no temp file is left behind";
}

}  // namespace
}  // namespace tavelo::notifications
