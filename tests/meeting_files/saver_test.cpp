// Meeting folder, exact files, checkpoints through one encoder and the final join.

#include "core/app_handle.h"
#include "meeting_files/incremental_audio_saver.h"
#include "meeting_files/meeting_files.h"
#include "meeting_files/meeting_folder.h"
#include "meeting_files/recording_saver.h"
#include "pipeline_test_support.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

using tavelo::core::AppHandle;
using tavelo::core::MainLoop;
using tavelo::core::Runtime;
using tavelo::core::ShellMode;
using tavelo::util::Json;

namespace tavelo::meeting_files {

namespace recording_state = audio::recording_state;
using audio::AudioChunk;

namespace {

namespace fs = std::filesystem;
using pipeline_test::probe_duration;
using pipeline_test::read_file;
using pipeline_test::TempDir;
using pipeline_test::write_script;
using namespace std::chrono;

// 0.6 s at 48 kHz, so 50 windows make 30 s.
constexpr std::size_t kWindow = 28800;

// `offset` is the position of the first sample in the whole recording, so consecutive windows join
// into one unbroken 440 Hz tone.
std::vector<float> tone(std::size_t samples, std::size_t offset = 0) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = 0.3f * std::sin(2 * M_PI * 440.0 * double(offset + i) / 48000.0);
    return out;
}

// The offset uses the full window length even for a short chunk: window_chunk(101, 9600) starts at
// sample 2,908,800, right where window 100 ended. Timestamp and chunk id stay 0 for each window.
AudioChunk window_chunk(std::size_t index, std::size_t samples = kWindow) {
    return AudioChunk{tone(samples, index * kWindow), 0, 0, 48000, recording_state::DeviceType::Microphone};
}

// The fixed 17 seconds must not appear in folder names, which stop at the minute.
system_clock::time_point at_utc(int y, int mo, int d, int h, int mi) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{17};
}

TEST(SanitizeFilename, Table) {
    // A run of forbidden characters and spaces becomes one separator: a space if the run holds
    // whitespace, otherwise '_'. In the first row ": " turns into a space, "/" into '_', and the
    // closing "?" is trimmed away.
    const std::pair<std::string, std::string> cases[] = {
        {"Q3: review/plan?", "Q3 review_plan"},
        {"Интервью: Иван / Go", "Интервью Иван Go"},
        {"   ", ""},
        {"\tName", "Name"},
        {"a\r\nb", "a b"},
        {" a<b>c|d*e\"f\\g ", "a_b_c_d_e_f_g"},
        {"a_/b  c", "a_b  c"},  // the title's own '_' and spacing stay, joined runs do not double
        {"snake_case__name", "snake_case__name"},
        {"_draft: v2_", "draft v2"},
        {"caf\xC3\xA9 \xC2\x85x", "caf\xC3\xA9 x"},  // U+0085 is a control character
        {"\xE3\x80\x80wide\xE3\x80\x80", "wide"},    // ideographic space is trimmed
        {"..hidden?", "hidden"},                     // a leading dot would hide the folder
        {"/:*?\"<>|\\", ""},
        {"\x01\x1F\x7F", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(sanitize_filename(input), expected) << input;
}

TEST(MeetingFolder, NamedExclusiveAndCapped) {
    TempDir dir;
    // One fixed time for all the folders makes the second identical title collide with the first,
    // which is how the "_2" suffix is reached.
    const auto when = at_utc(2025, 3, 7, 14, 5);
    auto first = create_meeting_folder(dir.path(), "Q3: review/plan?", when);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->filename(), "Q3 review_plan_2025-03-07_14-05");
    EXPECT_TRUE(fs::is_directory(*first / ".checkpoints"));
    auto second = create_meeting_folder(dir.path(), "Q3: review/plan?", when);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "Q3 review_plan_2025-03-07_14-05_2")
        << "the earlier meeting keeps its folder";

    // Nothing usable in the title: the time alone names a valid folder.
    for (const char* title : {"", "???", "/:*|\\"}) {
        // Each title gets its own root, because all three lead to the same name and the later ones
        // would otherwise be given a numbered suffix.
        TempDir own;
        auto bare = create_meeting_folder(own.path(), title, when);
        ASSERT_TRUE(bare) << title << ": " << bare.error();
        EXPECT_EQ(bare->filename(), "2025-03-07_14-05") << title;
        // A slash in the title must not add a folder level either.
        EXPECT_EQ(bare->parent_path(), own.path()) << title;
    }

    std::string long_name;
    for (int i = 0; i < 150; ++i) long_name += "\xC3\xA9";  // 300 bytes
    auto capped = create_meeting_folder(dir.path(), long_name, when);
    ASSERT_TRUE(capped) << capped.error();
    // 200 bytes of title plus 17 for the time make 217, below the 255-byte limit on a name in
    // common Linux file systems. Since each é takes two bytes, the 200 bytes hold 100 whole
    // characters.
    EXPECT_EQ(capped->filename().string().size(), 200u + std::string("_2025-03-07_14-05").size());
    // A cut that ends on a separator does not double it before the time.
    auto cut = create_meeting_folder(dir.path(), std::string(199, 'a') + ": tail", when);
    ASSERT_TRUE(cut) << cut.error();
    // The separator after the 199 letters would be byte 200. It is dropped, so a single '_' stands
    // before the date.
    EXPECT_EQ(cut->filename(), std::string(199, 'a') + "_2025-03-07_14-05");

    // A recordings root we create is the user's alone.
    ASSERT_TRUE(create_meeting_folder(dir.path() / "new" / "Tavelo", "x", when));
    // Both levels are checked, since the parent is created along the way as well. perms::all
    // covers only the read, write and execute bits, so a set-group-ID bit inherited from the
    // parent does not matter.
    for (const fs::path& made : {dir.path() / "new", dir.path() / "new" / "Tavelo"})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;

    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    // Root may write into a folder whatever its mode bits say, so the refusal can be tested only
    // as an ordinary user.
    if (::geteuid() != 0) {
        EXPECT_FALSE(create_meeting_folder(locked, "x", when));
    }
}

TEST(MeetingFiles, ExactText) {
    MeetingMetadata metadata;
    metadata.meeting_name = "Weekly";
    metadata.created_at = "2025-03-07T14:05:17+00:00";
    metadata.duration_seconds = 3.0;
    metadata.devices.microphone = "Mic";
    // Comparing the whole text also pins the key order, which is not alphabetical here, the
    // two-space indent, the nulls for unset fields, and 3.0 keeping its decimal.
    EXPECT_EQ(print_pretty(to_json(metadata)),
              "{\n  \"version\": \"1.0\",\n  \"meeting_id\": null,\n  \"meeting_name\": \"Weekly\",\n"
              "  \"created_at\": \"2025-03-07T14:05:17+00:00\",\n  \"completed_at\": null,\n"
              "  \"duration_seconds\": 3.0,\n  \"devices\": {\n    \"microphone\": \"Mic\",\n"
              "    \"system_audio\": null\n  },\n  \"audio_file\": \"audio.mp4\",\n"
              "  \"transcript_file\": \"transcripts.json\",\n  \"sample_rate\": 48000,\n  \"status\": "
              "\"recording\"\n}");

    // Unlike the metadata, this file has its keys in alphabetical order. The confidence is a float
    // widened to double, so 0.85f prints as 0.8500000238418579.
    recording_saver::SavedTranscriptSegment segment{"seg_7", "Hi", 1.5, 3.0, 1.5, "14:05:20", 0.85f, 7};
    EXPECT_EQ(print_pretty(transcripts_file_json({segment}, "T")),
              "{\n  \"last_updated\": \"T\",\n  \"segments\": [\n    {\n      \"audio_end_time\": 3.0,\n"
              "      \"audio_start_time\": 1.5,\n      \"confidence\": 0.8500000238418579,\n"
              "      \"display_time\": \"14:05:20\",\n      \"duration\": 1.5,\n      \"id\": \"seg_7\",\n"
              "      \"sequence_id\": 7,\n      \"text\": \"Hi\"\n    }\n  ],\n  \"total_segments\": 1,\n"
              "  \"version\": \"1.0\"\n}");
    // With no segments the list stays on one line as [] and the count is still written.
    EXPECT_EQ(print_pretty(transcripts_file_json({}, "T")),
              "{\n  \"last_updated\": \"T\",\n  \"segments\": [],\n  \"total_segments\": 0,\n  \"version\": "
              "\"1.0\"\n}");

    // The fraction takes 0, 3, 6 or 9 digits, the fewest that hold the value: 120 ms prints as
    // .120, and 5 ns needs all nine.
    const auto base = sys_days{year{2025} / 3 / 7} + hours{14};
    EXPECT_EQ(rfc3339_utc(base), "2025-03-07T14:00:00+00:00");
    EXPECT_EQ(rfc3339_utc(base + milliseconds{120}), "2025-03-07T14:00:00.120+00:00");
    EXPECT_EQ(rfc3339_utc(base + microseconds{1}), "2025-03-07T14:00:00.000001+00:00");
    EXPECT_EQ(rfc3339_utc(base + nanoseconds{5}), "2025-03-07T14:00:00.000000005+00:00");
}

// Every test gets a new temporary folder. Savers are locals of the test body, so they are gone
// before the fixture's `dir_` is destroyed.
class Checkpoints : public ::testing::Test {
protected:
    void SetUp() override { TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg"); }
    std::unique_ptr<IncrementalAudioSaver> make(const fs::path& folder,
                                                IncrementalSaverOptions options = {}) {
        // The saver is created directly here, without create_meeting_folder, so its checkpoint
        // folder is made by hand.
        fs::create_directories(folder / ".checkpoints");
        // A locator supplied by the test is kept; that is how the tests below put a missing or
        // failing encoder in place.
        if (!options.locate_ffmpeg)
            options.locate_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
        // This overrides whatever the test passed in, so a test in which the encoder fails does
        // not have to wait before the next attempt.
        options.first_retry_delay = milliseconds(0);
        auto saver = IncrementalAudioSaver::create(folder, 48000, options);
        EXPECT_TRUE(saver);
        return std::move(saver).value();
    }
    TempDir dir_;
};

TEST_F(Checkpoints, JoinedAudioIsAsLongAsTheAudioGiven) {
    // 49 windows (29.4 s) stay in one checkpoint; 101 windows and a 0.2 s tail make three; a quote in the
    // path must survive the concat list.
    const std::pair<std::size_t, std::size_t> cases[] = {{49, 0}, {101, 9600}};
    for (const auto& [windows, tail] : cases) {
        const fs::path folder = dir_.path() / ("it's " + std::to_string(windows));
        auto saver = make(folder);
        for (std::size_t i = 0; i < windows; ++i) ASSERT_TRUE(saver->add_chunk(window_chunk(i)));
        if (tail) {
            // The short window continues the tone and leaves the last checkpoint only partly
            // filled.
            ASSERT_TRUE(saver->add_chunk(window_chunk(windows, tail)));
        }
        auto audio = saver->finalize();
        ASSERT_TRUE(audio) << audio.error();
        EXPECT_EQ(*audio, folder / "audio.mp4");
        // Removed only as the stop's last step, after the transcript and the metadata.
        EXPECT_TRUE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"));
        saver->remove_checkpoints();
        EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
        // For the second case this is (101 * 28,800 + 9,600) / 48,000 = 60.8 s. The 5 ms tolerance
        // leaves little room for padding that adds up at each join.
        const double expected = double(windows * kWindow + tail) / 48000.0;
        EXPECT_NEAR(probe_duration(*audio), expected, 0.005) << windows << " windows";
    }
}

TEST_F(Checkpoints, NothingRecordedIsAnError) {
    auto saver = make(dir_.path() / "empty");
    // A stop without any audio must give an error, not an empty audio file.
    auto audio = saver->finalize();
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error(), "No audio checkpoints to merge - recording may have failed");
}

TEST_F(Checkpoints, MissingFfmpegHoldsAudioUpToItsBound) {
    IncrementalSaverOptions options;
    options.locate_ffmpeg = [] { return std::optional<fs::path>(); };
    // 86,400 samples, or 1.8 s.
    options.max_held_samples = 3 * kWindow;
    auto saver = make(dir_.path() / "none", options);
    auto first = saver->add_chunk(window_chunk(0));
    // A failed add_chunk does not mean that the chunk was dropped: this window is held, as the
    // count further down shows.
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "FFmpeg not found. Please install FFmpeg to save recordings.");
    (void)saver->add_chunk(window_chunk(1));
    (void)saver->add_chunk(window_chunk(2));
    // Three windows fill the bound exactly, and that does not yet count as reaching the limit. The
    // fourth would bring the total to 115,200 samples, so it is refused, the flag is set and the
    // held audio stays at 86,400.
    EXPECT_FALSE(saver->held_limit_reached());
    EXPECT_FALSE(saver->add_chunk(window_chunk(3)));
    EXPECT_TRUE(saver->held_limit_reached());
    EXPECT_EQ(saver->held_samples(), 3 * kWindow);
    // The stop names the cause, the missing encoder, and not the lack of checkpoints that follows
    // from it.
    EXPECT_EQ(saver->finalize().error(), "FFmpeg not found. Please install FFmpeg to save recordings.");
}

TEST_F(Checkpoints, AFailingThenWorkingEncoderLosesNoAudio) {
    // The first ffmpeg exits at once (a full disk looks the same), the second hangs without reading, the
    // third is real; the held audio goes to the real one.
    write_script(dir_.path() / "exits", "echo 'No space left on device' >&2; exit 1");
    // `exec` replaces the shell with sleep, so killing the process the saver started ends the
    // sleep too and leaves no grandchild behind.
    write_script(dir_.path() / "hangs", "exec sleep 30");
    int calls = 0;
    IncrementalSaverOptions options;
    // The hanging script never reads its input, so only this timeout gets the saver out of a
    // stalled write.
    options.write_timeout = milliseconds(300);
    options.locate_ffmpeg = [&]() -> std::optional<fs::path> {
        // The script depends on the locator being asked again for each new encoder. The counter is
        // captured by reference and declared before the saver, so it outlives it.
        ++calls;
        if (calls == 1) return dir_.path() / "exits";
        if (calls == 2) return dir_.path() / "hangs";
        return fs::path("/usr/bin/ffmpeg");
    };
    const fs::path folder = dir_.path() / "recovering";
    auto saver = make(folder, options);
    int failures = 0;
    for (std::size_t i = 0; i < 60; ++i) {
        if (!saver->add_chunk(window_chunk(i))) ++failures;
        // The pauses give a script that exits time to do so while windows are still being added,
        // so its failure is met during the recording.
        std::this_thread::sleep_for(milliseconds(5));
    }
    // One failure at least for the encoder that exits and one for the encoder that hangs.
    EXPECT_GE(failures, 2);
    auto audio = saver->finalize();
    ASSERT_TRUE(audio) << audio.error();
    // 60 windows of 0.6 s are 36 s. The tolerance is wider than the 5 ms used elsewhere because of
    // the restarts, yet far below the length of a single window, so one lost window would fail the
    // test.
    EXPECT_NEAR(probe_duration(*audio), 36.0, 0.1) << "restarts add one priming each, never lose audio";
}

// Tasks run inside post() on the caller's thread, so no loop has to be running during the stop.
struct FakeLoop : MainLoop {
    void post(std::function<void()> task) override { task(); }
    void run() override {}
    void quit() override {}
};

class SaverRun : public ::testing::Test {
protected:
    void SetUp() override {
        TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
        // Payloads are kept only for this one event, so the tests can check both how often it was
        // sent and what it carried.
        app_.events().add_listener([this](std::string_view name, const Json& payload) {
            if (name == "recording-saved") saved_.push_back(payload);
        });
    }
    RecordingSaverOptions options(fs::path root) {
        RecordingSaverOptions o;
        // The path is captured by value, as the function is called after this method has returned.
        o.recordings_root = [root] { return root; };
        o.incremental.locate_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
        return o;
    }
    TempDir dir_;
    FakeLoop loop_;
    Runtime runtime_{1, 1};
    // Built from `loop_` and `runtime_`, so it must stay declared after them: members are
    // constructed in this order and destroyed in reverse.
    AppHandle app_{ShellMode::Headless, loop_, runtime_};
    std::vector<Json> saved_;
};

TEST_F(SaverRun, WholeRecordingToAMeetingFolder) {
    RecordingSaver saver(options(dir_.path()));
    saver.set_meeting_name("Weekly: sync");
    auto sender = saver.start_accumulation();
    ASSERT_TRUE(sender) << sender.error();
    saver.set_device_info("Mic", std::nullopt);
    const fs::path folder = *saver.meeting_folder();
    // The device is in the file while the recording is still running, not only after the stop.
    EXPECT_NE(read_file(folder / "metadata.json").find("\"microphone\": \"Mic\""), std::string::npos);

    saver.add_transcript_segment({"seg_0", "first", 0.5, 1.0, 0.5, "t", 0.9f, 0});
    saver.add_transcript_segment({"seg_1", "second", 2.0, 12.5, 10.5, "t", 0.9f, 1});
    saver.add_transcript_segment({"seg_0", "first, corrected", 0.5, 1.25, 0.75, "t", 0.9f, 0});
    // Three calls but two entries: the third call repeats sequence id 0, so it changes the first
    // entry and keeps its place in the list.
    auto segments = saver.get_transcript_segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "first, corrected") << "same sequence id: replaced in place";
    // The correction has also reached the disk already, before any stop.
    EXPECT_NE(read_file(folder / "transcripts.json").find("first, corrected"), std::string::npos);

    for (std::size_t i = 0; i < 10; ++i) ASSERT_TRUE(sender->send(window_chunk(i)));
    // A rename during the recording reaches only the event. As the checks below show, the folder's
    // metadata keeps the name it was started with.
    saver.set_meeting_name("Renamed");
    // The windows are still queued when the stop begins; none may be lost.
    auto saved = saver.stop_and_save(app_, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    // Ten windows of 0.6 s, all of them sent before the stop.
    EXPECT_NEAR(probe_duration(folder / "audio.mp4"), 6.0, 0.005);

    const Json metadata = Json::parse(read_file(folder / "metadata.json"));
    EXPECT_EQ(metadata["status"], "completed");
    // This comes from the transcript, not from the audio, which is only 6 s long here; the segment
    // "second" ends at 12.5.
    EXPECT_EQ(metadata["duration_seconds"], 12.5) << "no duration given: the last segment's end";
    EXPECT_EQ(metadata["meeting_name"], "Weekly: sync");
    EXPECT_EQ(Json::parse(read_file(folder / "transcripts.json"))["total_segments"], 2);
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0]["meeting_name"], "Renamed");
    EXPECT_EQ(saved_[0]["audio_file"], (folder / "audio.mp4").string());
    // The stop empties the list, so a further recording would not inherit these segments.
    EXPECT_TRUE(saver.get_transcript_segments().empty());
}

TEST_F(SaverRun, FolderFailureIsAnErrorAndNoNameMeansNoSaving) {
    // A regular file where a parent folder is needed makes creation fail even for root, so this
    // case needs no check of the user id, unlike the locked folder in the test above.
    const fs::path blocked = dir_.path() / "file";
    std::ofstream(blocked) << "x";
    RecordingSaver refused(options(blocked / "sub"));
    refused.set_meeting_name("x");
    auto start = refused.start_accumulation();
    ASSERT_FALSE(start);
    // Only the start of the message is fixed; what follows it depends on the cause.
    EXPECT_NE(start.error().find("Failed to initialize meeting folder: "), std::string::npos);

    RecordingSaver nameless(options(dir_.path()));
    // Without a name the start still succeeds; the lack of a saver comes to light only at the
    // stop.
    ASSERT_TRUE(nameless.start_accumulation());
    auto saved = nameless.stop_and_save(app_, 1.0);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "No incremental saver initialized");
}

// Run as a separate process by the test below, with the file calls logged: a whole recording of 31.2 s
// (one checkpoint during it, one at the stop) into a meeting folder.
TEST_F(SaverRun, SyncedChild) {
    // The variable carries the folder and also acts as the switch: a normal run of the suite
    // leaves it unset and skips this test.
    const char* root = std::getenv("TAVELO_SYNC_CHILD_DIR");
    if (!root) GTEST_SKIP() << "only run by SaverRun.EveryFileCountsOnceItIsOnTheDisk";
    RecordingSaver saver(options(root));
    saver.set_meeting_name("Synced");
    auto sender = saver.start_accumulation();
    ASSERT_TRUE(sender) << sender.error();
    saver.set_device_info("Mic", "Speakers");
    // One segment is enough to have transcripts.json written during the recording as well as at
    // the stop.
    saver.add_transcript_segment({"seg_0", "first", 0.5, 1.0, 0.5, "t", 0.9f, 0});
    // The first 50 windows fill one checkpoint of 30 s; the last two, 1.2 s, are left for the
    // stop.
    for (std::size_t i = 0; i < 52; ++i) ASSERT_TRUE(sender->send(window_chunk(i)));
    auto saved = saver.stop_and_save(app_, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
}

// A checkpoint, audio.mp4, metadata.json and transcripts.json count as written only once they are on the
// disk: each is flushed right before it is renamed into place, and its folder right after, by the thread
// that writes it, as the process's own calls show.
TEST_F(SaverRun, EveryFileCountsOnceItIsOnTheDisk) {
    const fs::path root = dir_.path() / "root";
    const fs::path log = dir_.path() / "sync.log";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SaverRun.SyncedChild";
    std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), nullptr};
    // A sanitizer runtime would otherwise insist on coming first; the options the run gives it are kept.
    const std::string asan_options_prefix = "ASAN_OPTIONS=";
    // Inherited options go in front and this one last, so "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    std::string asan_options = "verify_asan_link_order=0";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with(asan_options_prefix))
            asan_options = entry.substr(asan_options_prefix.size()) + ":" + asan_options;
        else
            env_text.push_back(std::move(entry));
    }
    // The inherited entry was left out of the copy above, so the variable appears only once in the
    // child's environment.
    env_text.push_back("ASAN_OPTIONS=" + asan_options);
    env_text.push_back("TAVELO_SYNC_CHILD_DIR=" + root.string());
    env_text.push_back("TAVELO_SYNC_LOG=" + log.string());
    // LD_PRELOAD makes the dynamic linker load this library ahead of the C library, which lets it
    // see the file calls and log them.
    env_text.push_back(std::string("LD_PRELOAD=") + TAVELO_SYNC_LOG_PRELOAD);
    std::vector<char*> envp;
    // Taken only when `env_text` has its final size, since growing it could move the strings these
    // pointers refer to.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    const auto deadline = steady_clock::now() + seconds(120);
    // With WNOHANG the call returns 0 while the child runs. Once it has ended, this same call
    // reaps it and fills in `status`; only the timeout branch needs a second wait.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the recording did not end within two minutes";
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    // A failed assertion in the child gives a non-zero exit. A skipped child would exit with 0,
    // but then the counts at the end would not be met.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    struct Call {
        std::string thread;
        std::string name;  // "fsync" or "rename"
        fs::path path;     // what was flushed, or renamed from
        fs::path to;
    };
    std::vector<Call> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        // A log line with fewer than four fields, such as a flush with no second path, leaves `to`
        // empty and does not cause a read past the end.
        fields.resize(4);
        calls.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    // The call the same thread made just before or after call `i`.
    const auto beside = [&](std::size_t i, int step) -> std::optional<Call> {
        // Calls of other threads in between are stepped over: with the log A fsync, B fsync, A
        // rename, the call before the rename is A's fsync. The index is signed so that stepping
        // back from 0 ends the loop.
        for (auto j = std::ptrdiff_t(i) + step; j >= 0 && j < std::ptrdiff_t(calls.size()); j += step)
            if (calls[std::size_t(j)].thread == calls[i].thread) return calls[std::size_t(j)];
        return std::nullopt;
    };
    const auto is_fsync_of = [](const std::optional<Call>& call, const fs::path& path) {
        // No neighbouring call at all counts as a miss, so a rename that opens or closes a
        // thread's log fails the check.
        return call && call->name == "fsync" && call->path == path;
    };
    // Renames counted by final file name, however many temporary names they came from.
    std::map<std::string, int> stored;
    std::optional<std::size_t> first_into_folder;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name != "rename") continue;
        const fs::path& from = calls[i].path;
        const fs::path& to = calls[i].to;
        const std::string name = to.filename().string();
        const bool counted = name == "metadata.json" || name == "transcripts.json" || name == "audio.mp4" ||
                             name.starts_with("audio_chunk_");
        // Renames to other names are not held to the rule, nor do they set `first_into_folder`.
        if (!counted) continue;
        if (!first_into_folder) first_into_folder = i;
        ++stored[name];
        // Without the flush before it, a power cut could leave the final name on incomplete
        // contents; without the flush of the folder after it, the new name itself could be lost.
        EXPECT_TRUE(is_fsync_of(beside(i, -1), from)) << name << " renamed before it was flushed";
        EXPECT_TRUE(is_fsync_of(beside(i, 1), to.parent_path())) << name << ": its folder was not flushed";
    }
    // These counts also keep the loop above from passing on an empty log: a name that was never
    // seen reads as 0. Audio files are put in place exactly once, while the two JSON files are
    // rewritten as the recording goes on.
    EXPECT_EQ(stored["audio_chunk_000.mp4"], 1);
    EXPECT_EQ(stored["audio_chunk_001.mp4"], 1);
    EXPECT_EQ(stored["audio.mp4"], 1);
    EXPECT_GE(stored["metadata.json"], 3) << "started, devices, completed";
    EXPECT_GE(stored["transcripts.json"], 2);
    // The meeting folder's own name is on the disk before anything is written into it.
    ASSERT_EQ(fs::directory_iterator(root)->path().filename().string().rfind("Synced_", 0), 0u);
    ASSERT_TRUE(first_into_folder);
    // Only the calls before the first counted rename are searched. Any thread may have flushed the
    // root, as the order in the log is all that matters here.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.begin() + std::ptrdiff_t(*first_into_folder),
                            [&](const Call& call) { return call.name == "fsync" && call.path == root; }));
}

}  // namespace
}  // namespace tavelo::meeting_files
