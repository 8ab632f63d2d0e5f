/*
 * Calls the utility commands by name through the registry, as a page would, and checks both the
 * replies and what happened on disk. The fixture registers the commands in a headless app and
 * empties the recordings folder before each test. The file tests lay out real files, links and a
 * FIFO there to show which paths are refused. The language preference and the status source are
 * set through free functions rather than the app, so the tests that change them put them back at
 * the end.
 */
#include "app/utility_commands.h"
#include "app/language_preference.h"
#include "audio/platform/sim_platform.h"
#include "platform/directories.h"
#include "tests/app/app_fixture.h"
#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using tavelo::core::ShellMode;
using tavelo::util::Json;

namespace tavelo::testing {

using app::get_language_preference_internal;
using app::register_utility_commands;
using app::set_language_preference_value;
using app::set_transcription_status_source;
using app::TranscriptionStatus;

namespace {
namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a comparison
// with expected text fails instead of throwing.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next step reads it. An existing file is emptied first.
    std::ofstream(path, std::ios::binary) << text;
}

class UtilityCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_utility_commands(fixture.registry);
        recordings = *platform::default_recordings_dir();
        // Clears what an earlier test left. remove_all deletes a link itself and not its target,
        // so links into the app's data folder do no harm to what they point at.
        fs::remove_all(recordings);
        fs::create_directories(recordings);
    }
    AppFixture fixture{ShellMode::Headless};
    fs::path recordings;
};

TEST_F(UtilityCommandsTest, LanguagePreferenceStartsAsRuAndTakesAnyText) {
    EXPECT_EQ(fixture.call("get_language_preference").value, "ru");
    EXPECT_EQ(get_language_preference_internal(), "ru");
    // The empty string and a made-up name show that the command stores the text without checking
    // it against a list of languages. Both the command and the internal getter must see the new
    // value.
    for (std::string language : {"en", "", "not-a-language"}) {
        auto set = fixture.call("set_language_preference", {{"language", language}});
        EXPECT_TRUE(set.ok && set.value.is_null());
        EXPECT_EQ(fixture.call("get_language_preference").value, language);
        EXPECT_EQ(get_language_preference_internal(), language);
    }
    EXPECT_FALSE(fixture.call("set_language_preference").ok);
    // Puts the starting value back, since the first lines of this test expect "ru" if it is run
    // again in the same process.
    set_language_preference_value("ru");
}

TEST_F(UtilityCommandsTest, SaveTranscriptWritesOnlyUnderTheAllowedRoots) {
    // The process id in the name keeps test processes running side by side out of each other's
    // folder.
    fs::path outside_dir = fs::temp_directory_path() / ("tavelo-outside-" + std::to_string(::getpid()));
    fs::remove_all(outside_dir);
    fs::create_directories(outside_dir);
    // A path through this link begins with the recordings folder but ends outside it, so comparing
    // the path's text alone would let it through.
    fs::create_directory_symlink(outside_dir, recordings / "link-out");
    write_text(recordings / "a-file", "x");
    // Longer than the new text on purpose: 26 bytes against the 21 of "новый текст" in UTF-8. A
    // write that did not truncate would leave the last five, "onger", and the comparison below
    // would fail.
    write_text(recordings / "existing.txt", "old content that is longer");
    write_text(*platform::app_data_dir() / "tavelo.sqlite", "database");
    fs::create_symlink(*platform::app_data_dir() / "tavelo.sqlite", recordings / "db-link.txt");
    fs::create_symlink(*platform::app_data_dir(), recordings / "data-link");

    struct Case {
        fs::path path;
        // Only the start of the message is fixed; the reason after it may differ from case to
        // case.
        std::string error_prefix;  // empty: success
    };
    // The first two rows succeed: one needs two missing folders made, the other replaces a file.
    // The rest are refused, whether the path leaves the roots directly, through a link or by "..",
    // is relative, or uses a plain file as a folder.
    const std::vector<Case> cases = {
        {recordings / "Meeting 1" / "deep" / "transcript.txt", ""},
        {recordings / "existing.txt", ""},
        // The app's own folders hold the database, models, settings and logs: never written, not even
        // through a link from the recordings root.
        {*platform::app_data_dir() / "notes" / "t.txt", "Failed to write transcript: "},
        {*platform::app_data_dir() / "tavelo.sqlite", "Failed to write transcript: "},
        {*platform::app_config_dir() / "logs" / "t.log", "Failed to write transcript: "},
        {recordings / "db-link.txt", "Failed to write transcript: "},
        {recordings / "data-link" / "models" / "m.bin", "Failed to write transcript: "},
        {outside_dir / "t.txt", "Failed to write transcript: "},
        {recordings / "link-out" / "t.txt", "Failed to write transcript: "},
        {recordings / ".." / "escaped.txt", "Failed to write transcript: "},
        {"relative/t.txt", "Failed to write transcript: "},
        {recordings / "a-file" / "t.txt", "Failed to write transcript: "},
    };
    for (const auto& c : cases) {
        auto reply =
            fixture.call("save_transcript", {{"filePath", c.path.string()}, {"content", "новый текст"}});
        if (c.error_prefix.empty()) {
            EXPECT_TRUE(reply.ok) << c.path << ": " << reply.value;
            EXPECT_EQ(read_text(c.path), "новый текст");
        } else {
            EXPECT_FALSE(reply.ok) << c.path;
            // rfind with position 0 can match only at the start, so this asks whether the message
            // begins with the prefix.
            EXPECT_EQ(reply.value.get<std::string>().rfind(c.error_prefix, 0), 0u) << reply.value;
        }
    }
    // An error reply is not enough: the refused calls must also have left nothing behind. Two of
    // them aimed at this folder, one directly and one through link-out.
    EXPECT_TRUE(fs::is_empty(outside_dir));
    EXPECT_EQ(read_text(*platform::app_data_dir() / "tavelo.sqlite"), "database");
    // The call through data-link would have needed this folder, so a refusal has to come before
    // any missing folder is made.
    EXPECT_FALSE(fs::exists(*platform::app_data_dir() / "models"));
    EXPECT_FALSE(fs::exists(recordings.parent_path() / "escaped.txt"));
    fs::remove_all(outside_dir);
}

TEST_F(UtilityCommandsTest, ReadAudioFileReadsAudioUnderTheRootsOnly) {
    write_text(recordings / "empty.wav", "");
    // The length is given because the first byte is zero and would end a plain C string. The
    // upper-case extension must be accepted too, and 0xff must come back as 255, not as a negative
    // number.
    write_text(recordings / "m" / "audio.MP4", std::string("\x00\x01\xff", 3));
    write_text(recordings / "secret.txt", "key");
    // The name has an audio extension and lies in the recordings folder, but the target is
    // outside, so the link has to be resolved before the check.
    fs::create_symlink("/etc/passwd", recordings / "passwd.wav");
    fs::path outside = fs::temp_directory_path() / ("tavelo-outside-" + std::to_string(::getpid()) + ".wav");
    write_text(outside, "x");

    // The bytes travel as one byte each; the transports write them as the array of numbers.
    EXPECT_EQ(fixture.call("read_audio_file", {{"filePath", (recordings / "empty.wav").string()}}).value,
              Json::binary({}));
    EXPECT_EQ(
        fixture.call("read_audio_file", {{"filePath", (recordings / "m" / "audio.MP4").string()}}).value,
        Json::binary({0, 1, 255}));
    // A FIFO would block the worker for ever; a folder named like audio is no file either.
    ASSERT_EQ(::mkfifo((recordings / "pipe.wav").c_str(), 0600), 0);
    fs::create_directories(recordings / "folder.wav");
    // One list for the different grounds: a missing file, an extension that is not audio, a target
    // or path outside the roots, and things that are not regular files. All share the same message
    // prefix.
    for (const fs::path& refused :
         {recordings / "missing.wav", recordings / "secret.txt", recordings / "passwd.wav", outside,
          fs::path("/etc/passwd"), recordings / "pipe.wav", recordings / "folder.wav"}) {
        auto reply = fixture.call("read_audio_file", {{"filePath", refused.string()}});
        EXPECT_FALSE(reply.ok) << refused;
        EXPECT_EQ(reply.value.get<std::string>().rfind("Failed to read audio file: ", 0), 0u) << reply.value;
    }
    // This file lies outside the recordings folder, so SetUp would not clear it away.
    fs::remove(outside);
}

TEST_F(UtilityCommandsTest, TranscriptionStatusComesFromTheInstalledSource) {
    // The speech runtime loads beside the caller from the first call on; its outcome is told once it ends.
    auto status = fixture.call("get_transcription_status").value;
    // Bounds the polling, so that a load that hangs fails the test after 60 seconds instead of
    // holding it up for good.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status["speech_runtime"] == "loading") {
        EXPECT_EQ(status["speech_runtime_ready"], false);
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the runtime's load never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = fixture.call("get_transcription_status").value;
    }
    // Comparing the whole dumped text pins the key names and the types, and fails on an extra
    // field. With no source installed the three queue values are 0, false and 0.
    EXPECT_EQ(
        status.dump(),
        R"({"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0,"speech_runtime":"ready","speech_runtime_ready":true})");
    // The source supplies just the queue length, the processing flag and the last activity; the
    // two speech runtime fields are added by the command and stay as they were.
    set_transcription_status_source([] { return TranscriptionStatus{3, true, 1234}; });
    EXPECT_EQ(
        fixture.call("get_transcription_status").value.dump(),
        R"({"chunks_in_queue":3,"is_processing":true,"last_activity_ms":1234,"speech_runtime":"ready","speech_runtime_ready":true})");
    set_transcription_status_source(nullptr);
}

TEST_F(UtilityCommandsTest, APageThatListedTheDevicesIsToldWhenOneComesOrGoes) {
    auto platform = std::make_shared<audio::SimPlatform>();
    platform->add_device(audio::testing::sim_device("mic", "Mic", true, false));
    fixture.app.managed().manage<audio::AudioPlatform>(platform);
    // Takes one copy of the events, so that begin and end belong to the same list, and counts only
    // those without a payload.
    auto told = [&] {
        auto events = fixture.events();
        return std::count_if(events.begin(), events.end(), [](const auto& e) {
            return e.first == "audio-devices-changed" && e.second.is_null();
        });
    };
    // Listed twice, as two pages do: one subscription.
    ASSERT_TRUE(fixture.call("get_audio_devices").ok);
    ASSERT_TRUE(fixture.call("get_audio_devices").ok);

    // A change of a device's state is not one of the list; the notifications arrive in order, so the
    // removal's event is the first.
    platform->set_device_running("mic", true);
    platform->remove_device("mic");
    // Waits for at least one, so a surplus event also ends the wait and is then caught by the
    // exact count. A second subscription, or an event for the running state, would make it 2.
    ASSERT_TRUE(eventually([&] { return told() >= 1; }));
    EXPECT_EQ(told(), 1);
    platform->add_device(audio::testing::sim_device("mic", "Mic", true, false));
    ASSERT_TRUE(eventually([&] { return told() >= 2; }));
    EXPECT_EQ(told(), 2);
}

}  // namespace
}  // namespace tavelo::testing
