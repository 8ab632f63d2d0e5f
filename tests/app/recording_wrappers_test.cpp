/*
 * Runs the recording commands by name through the application fixture and checks the reply
 * together with what reached a fake recording service. The fake is installed before the wrappers
 * are registered and taken out after the test. Tests steer it through plain fields: `recording`
 * says whether one is in progress, `fail_with` makes it fail, `during_start` runs code in the
 * middle of a start. Its call list shows the road taken, as text such as `devices - 'Speakers' -`:
 * road, microphone, system device and meeting name, with a dash for one not given.
 */
#include "recording/recording_wrappers.h"
#include "platform/directories.h"
#include "tests/app/app_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using tavelo::core::ShellMode;
using tavelo::util::Json;

namespace tavelo::testing {

using recording::install_recording_service;
using recording::register_recording_wrappers;

namespace {
namespace fs = std::filesystem;

class RecordingWrappersTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_recording_service(recording);
        register_recording_wrappers(fixture.registry);
    }
    // Runs before the members are destroyed, so the next test does not find this test's fake still
    // installed.
    void TearDown() override { install_recording_service(nullptr); }

    // Declared before the fixture, so it is destroyed after it and outlasts the registry that
    // holds the wrappers.
    std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>();
    AppFixture fixture{ShellMode::Headless};
};

TEST_F(RecordingWrappersTest, StartRecordingIsRefusedWhileRecording) {
    auto first = fixture.call("start_recording", {{"meetingName", "Standup"}});
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_TRUE(first.value.is_null());
    auto second = fixture.call("start_recording");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, "Recording already in progress");
    // One entry for two starts: the refused one left no call in the service.
    EXPECT_EQ(recording->calls(), (std::vector<std::string>{"devices - - 'Standup'"}));
}

TEST_F(RecordingWrappersTest, OverlappingStartsAreRefused) {
    Reply overlapping;
    // The second start is made from inside the first, so the overlap needs no threads and no
    // timing.
    recording->during_start = [&] {
        recording->during_start = nullptr;
        overlapping = fixture.call("start_recording");
    };
    auto first = fixture.call("start_recording");
    EXPECT_TRUE(first.ok) << first.value;
    EXPECT_FALSE(overlapping.ok);
    EXPECT_EQ(overlapping.value, "Recording already in progress");
    EXPECT_EQ(recording->calls().size(), 1u);
}

// Checks which arguments choose the road. A null device counts as not given and goes "smart",
// while an empty string is a name that was given and goes "devices ''". A meeting name alone does
// not leave the smart road, and snake_case keys are not read, so the row with `mic_device_name`
// ends as "smart - - -".
TEST_F(RecordingWrappersTest, StartFailuresAndDeviceRouting) {
    struct Case {
        std::string command;
        Json args;
        std::string road;
    };
    const std::vector<Case> cases = {
        {"start_recording", Json::object(), "devices - - -"},
        {"start_recording_with_devices_and_meeting", Json::object(), "smart - - -"},
        {"start_recording_with_devices_and_meeting", {{"meetingName", "M"}}, "smart - - 'M'"},
        {"start_recording_with_devices_and_meeting",
         {{"systemDeviceName", "Speakers"}},
         "devices - 'Speakers' -"},
        {"start_recording_with_devices_and_meeting",
         {{"mic_device_name", "X"}, {"meeting_name", "Y"}},
         "smart - - -"},
        {"start_recording_with_devices",
         {{"micDeviceName", ""}, {"meetingName", "ignored"}},
         "devices '' - -"},
        {"start_recording_with_devices", {{"micDeviceName", nullptr}}, "smart - - -"},
    };
    for (const auto& c : cases) {
        // The row before left a recording running, which would have this start refused as already
        // in progress.
        recording->recording = false;
        auto reply = fixture.call(c.command, c.args);
        EXPECT_TRUE(reply.ok) << c.command << " " << c.args.dump() << ": " << reply.value;
        // The list grows from row to row, so back() is this row's call; on an empty vector back()
        // would be undefined, hence the ASSERT.
        ASSERT_FALSE(recording->calls().empty());
        EXPECT_EQ(recording->calls().back(), c.road) << c.command << " " << c.args.dump();
    }

    recording->recording = false;
    recording->fail_with = "Failed to start recording: no device";
    // The same service error is reported in two ways: start_recording puts its own prefix in
    // front, so the words appear twice, while start_recording_with_devices passes the text on
    // unchanged.
    auto wrapped = fixture.call("start_recording");
    EXPECT_EQ(wrapped.value, "Failed to start recording: Failed to start recording: no device");
    auto unchanged = fixture.call("start_recording_with_devices", {{"micDeviceName", "Mic"}});
    EXPECT_EQ(unchanged.value, "Failed to start recording: no device");
    // `fail_with` is still set, yet the reply is about the argument's type: arguments are decoded
    // before the service is asked.
    auto wrong_type = fixture.call("start_recording", {{"micDeviceName", 5}});
    EXPECT_FALSE(wrong_type.ok);
    EXPECT_NE(wrong_type.value.get<std::string>().find("invalid type: integer `5`, expected a string"),
              std::string::npos);
}

TEST_F(RecordingWrappersTest, StopWhileIdleRepliesNullAndCreatesNothing) {
    fs::path folder = *platform::app_data_dir() / "idle-stop" / "nested";
    auto reply = fixture.call("stop_recording", {{"args", {{"save_path", (folder / "audio.mp4").string()}}}});
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    // The parent is `idle-stop`, the upper of the two levels that do not exist, so this shows that
    // neither was made.
    EXPECT_FALSE(fs::exists(folder.parent_path()));
    EXPECT_TRUE(recording->calls().empty());
}

// The path may come as an object or as an array of one. "audio.mp4" and "" have no parent folder,
// so there is nothing to create and the stop succeeds. The last row starts with the data folder's
// own path but climbs out of it through "..", and is refused like the plainly outside one.
TEST_F(RecordingWrappersTest, StopCreatesTheSaveFolderOnlyUnderTheAllowedRoots) {
    fs::path inside = *platform::app_data_dir() / "stop-a" / "b";
    fs::path outside = fs::temp_directory_path() / "tavelo-should-not-exist-42" / "b";
    struct Case {
        Json args;
        bool ok;
        std::string error_prefix;
        fs::path folder;
        bool created;
    };
    const std::vector<Case> cases = {
        {{{"save_path", (inside / "x.mp4").string()}}, true, "", inside, true},
        {Json::array({(inside / "y.mp4").string()}), true, "", inside, true},
        {{{"save_path", "audio.mp4"}}, true, "", "", false},
        {{{"save_path", ""}}, true, "", "", false},
        {{{"save_path", (outside / "x.mp4").string()}},
         false,
         "Failed to create save directory: ",
         outside,
         false},
        {{{"save_path", (*platform::app_data_dir() / ".." / "escape" / "x.mp4").string()}},
         false,
         "Failed to create save directory: ",
         *platform::app_data_dir() / ".." / "escape",
         false},
    };
    for (const auto& c : cases) {
        // Each row needs a recording in progress, since a stop while idle replies null and creates
        // no folder.
        recording->recording = true;
        auto reply = fixture.call("stop_recording", {{"args", c.args}});
        EXPECT_EQ(reply.ok, c.ok) << c.args.dump() << ": " << reply.value;
        if (!c.ok) {
            EXPECT_EQ(reply.value.get<std::string>().rfind(c.error_prefix, 0), 0u) << reply.value;
        }
        if (!c.folder.empty()) {
            EXPECT_EQ(fs::is_directory(c.folder), c.created) << c.folder;
        }
        // Holds for the refused folders too: the recording has ended even when the reply is an
        // error.
        EXPECT_FALSE(recording->recording);
    }
}

// Arguments that cannot be decoded must leave the recording running: after three bad calls the
// service has seen nothing and the flag is still set. An array is matched by its length, so two
// elements give "invalid length 2" where one would be taken as the path.
TEST_F(RecordingWrappersTest, StopArgumentsAndFailures) {
    recording->recording = true;
    auto missing = fixture.call("stop_recording");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("args"), std::string::npos);
    auto no_field = fixture.call("stop_recording", {{"args", Json::object()}});
    EXPECT_NE(no_field.value.get<std::string>().find("missing field `save_path`"), std::string::npos);
    auto two = fixture.call("stop_recording", {{"args", Json::array({"a", "b"})}});
    EXPECT_NE(two.value.get<std::string>().find("invalid length 2"), std::string::npos);
    EXPECT_TRUE(recording->calls().empty());
    EXPECT_TRUE(recording->recording);

    recording->fail_with = "RECORDING_MANAGER mutex poisoned during stop: x";
    // The reply carries the service's failure under the stop prefix, not a complaint about the
    // folder.
    auto failed = fixture.call("stop_recording", {{"args", {{"save_path", "/nowhere/x.mp4"}}}});
    EXPECT_EQ(failed.value, "Failed to stop recording: RECORDING_MANAGER mutex poisoned during stop: x");
}

}  // namespace
}  // namespace tavelo::testing
