// Recording preferences and capture-backend commands through the command registry.

#include "pipeline_test_support.h"
#include "recording/recording_preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using tavelo::core::ArgDecoder;
using tavelo::util::Json;

namespace tavelo::recording {

using meeting_files::get_default_recordings_folder;

namespace {

namespace fs = std::filesystem;

// Follows the preferences through decoding from command arguments, their defaults, and a round
// trip to disk. Decoding is strict about required fields but lenient about optional and unknown
// ones, while loading falls back to defaults instead of failing. The folders are derived from XDG
// variables, so a test that redirects one sets it before the first call that depends on it.
TEST(RecordingPreferences, ArgumentRecord) {
    // `auto_save` is false here because the default is true, so a decoder that ignored the field
    // would be caught. The unknown key `extra` must not make decoding fail.
    auto full = ArgDecoder<RecordingPreferences>::decode(
        Json::parse(R"({"save_folder":"/x","auto_save":false,"file_format":"wav","extra":1})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_FALSE(full->auto_save);
    EXPECT_EQ(full->system_audio_backend, std::nullopt) << "missing optional fields are absent";
    // An array is read by position: the sixth value, "Spk", becomes `preferred_system_device`. The
    // null in fifth place keeps its slot, so the value after it does not shift.
    auto array =
        ArgDecoder<RecordingPreferences>::decode(Json::parse(R"(["/x",true,"mp4","coreaudio",null,"Spk"])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->preferred_system_device, "Spk");
    // A required field is not filled in from the defaults: `auto_save` is reported by name even
    // though a default for it exists.
    auto missing =
        ArgDecoder<RecordingPreferences>::decode(Json::parse(R"({"save_folder":"/x","file_format":"mp4"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `auto_save`");
}

TEST(RecordingPreferences, DefaultsAndFolderHelpers) {
    pipeline_test::TempDir dir;
    // The default folder follows XDG_VIDEOS_DIR and is not created by being asked for.
    ::setenv("XDG_VIDEOS_DIR", (dir.path() / "Videos").c_str(), 1);
    EXPECT_EQ(get_default_recordings_folder(), dir.path() / "Videos" / "Tavelo");
    // Checking the parent covers both levels, since "Videos/Tavelo" could not exist without it.
    EXPECT_FALSE(fs::exists(dir.path() / "Videos"));
    auto loaded = load_recording_preferences();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(to_json(*loaded)["save_folder"], (dir.path() / "Videos" / "Tavelo").string());
    EXPECT_EQ(to_json(*loaded)["auto_save"], true);
    EXPECT_EQ(to_json(*loaded)["preferred_mic_device"], nullptr);

    // Neither "a" nor "b" exists yet, so this needs the missing parents to be created as well.
    ASSERT_TRUE(ensure_recordings_directory(dir.path() / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_TRUE(ensure_recordings_directory(dir.path() / "file")) << "anything at the path counts";
    ::unsetenv("XDG_VIDEOS_DIR");
}

TEST(RecordingPreferences, ChoicesOutliveTheRun) {
    pipeline_test::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // Starts from the defaults and changes `auto_save` and the microphone to values that differ
    // from them, so reading them back proves they came from the file.
    auto chosen = default_recording_preferences();
    chosen.auto_save = false;
    chosen.preferred_mic_device = "VirtualMic";
    chosen.save_folder = dir.path() / "elsewhere";
    ASSERT_TRUE(store_recording_choices(chosen));
    auto loaded = load_recording_preferences();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->auto_save);
    EXPECT_EQ(loaded->preferred_mic_device, "VirtualMic");
    EXPECT_EQ(loaded->preferred_system_device, std::nullopt);
    // The "elsewhere" set above is dropped on the round trip, and the folder is the computed
    // default again.
    EXPECT_EQ(loaded->save_folder, get_default_recordings_folder())
        << "the folder is never taken from a page";

    // A damaged file reads as the defaults.
    std::ofstream(dir.path() / "com.tavelo.ai" / "recording_preferences.json", std::ios::trunc)
        << "{not json";
    // Loading still succeeds, and the choices stored earlier are gone: `auto_save` goes from false
    // back to true and "VirtualMic" back to no device.
    auto damaged = load_recording_preferences();
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->auto_save);
    EXPECT_EQ(damaged->preferred_mic_device, std::nullopt);
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tavelo::recording
