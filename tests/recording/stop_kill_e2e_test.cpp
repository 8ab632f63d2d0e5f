// A stop or a launch recovery ended hard after any of its file steps (TAVELO_TEST_KILL_AFTER, as a
// `kill -9` or a power cut there) leaves an interview the next launch finishes: every segment stored once
// in one meeting, `audio.mp4` as long as the recording, no checkpoints left, and a second take refused as
// for any saved interview. One short recording per stop step through `tavelo --headless` on the test
// peers' PulseAudio with the generated Whisper model; the recovery rows and the folder an older build
// left (its checkpoints removed before the metadata said completed) reuse the first row's folders.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

using tavelo::util::Json;

namespace tavelo::recording {
namespace {
using pipeline_test::read_json;
namespace fs = std::filesystem;
namespace testing = audio::testing;
using namespace std::chrono_literals;
using pipeline_test::probe_duration;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using testing::run_command;

// Guards, not speed checks.
constexpr std::chrono::milliseconds kTranscriptionGuard = 120s;
constexpr std::chrono::milliseconds kLaunchGuard = 120s;
constexpr const char* kChecked = "Recordings left by earlier runs checked";

const Json kDevices = {{"micDeviceName", "VirtualMic (input)"}, {"systemDeviceName", "Speakers (output)"}};

std::vector<fs::path> meeting_folders(const AppFolders& folders) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.videos() / "Tavelo", ec))
        if (entry.is_directory()) found.push_back(entry.path());
    return found;
}

std::map<std::string, std::string> kill_env(const std::string& step) {
    return {{"TAVELO_TEST_HOOKS", "1"}, {"TAVELO_TEST_KILL_AFTER", step}};
}

// Whether the process has ended (a zombie until `finish` reaps it).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto after_name = line.rfind(')');
    return after_name == std::string::npos || line.compare(after_name, 3, ") Z") == 0;
}

// Reads the program's output until it ends (killed at its step); its exit status.
int wait_for_end(HeadlessSession& session) {
    for (const auto end = std::chrono::steady_clock::now() + kLaunchGuard;
         !ended(session.pid()) && std::chrono::steady_clock::now() < end;)
        session.next_message(200ms);
    return session.finish();
}

// One interview recorded in `folders` with a short sentence, then a stop that the program does not
// survive past `step`. The number of segments transcribed and the interview's id.
struct Recorded {
    std::size_t segments = 0;
    std::string interview;
};

Recorded record_and_kill(const AppFolders& folders, const fs::path& speech, const std::string& step) {
    Recorded recorded;
    HeadlessSession session(folders, kill_env(step));
    recorded.interview =
        session.call("api_create_interview", {{"title", "Anna, backend"}})["ok"].get<std::string>();
    Json args = kDevices;
    args["meetingName"] = "Take";
    args["meetingId"] = recorded.interview;
    const Json started = session.call("start_recording_with_devices_and_meeting", args);
    EXPECT_EQ(started["ok"], nullptr) << started.dump();
    EXPECT_EQ(run_command("paplay --device=micsink '" + speech.string() + "'"), 0);
    EXPECT_TRUE(session.wait_event("transcript-update", kTranscriptionGuard));
    session.send_raw(R"({"id":999,"cmd":"stop_recording","args":{"args":{"save_path":""}}})");
    EXPECT_EQ(wait_for_end(session), -SIGKILL) << "not killed at " << step;
    std::set<std::uint64_t> sequence_ids;
    for (const auto& event : session.events())
        if (event["event"] == "transcript-update")
            sequence_ids.insert(event["payload"]["sequence_id"].get<std::uint64_t>());
    recorded.segments = sequence_ids.size();
    return recorded;
}

// A second launch of what `from` holds, with logs of its own.
std::unique_ptr<AppFolders> copy_of(const AppFolders& from) {
    auto to = std::make_unique<AppFolders>();
    for (const char* part : {"data", "config", "videos", "home"}) {
        std::error_code ec;
        fs::copy(from.root.path() / part, to->root.path() / part,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    fs::remove_all(to->log_dir());
    return to;
}

// The launch that follows: the interview finished as if its stop had never been cut short.
void expect_finished(const AppFolders& folders, const Recorded& recorded, double recording_seconds,
                     const char* row) {
    const auto checked_before = folders.log_lines_with(kChecked);
    HeadlessSession next(folders, {{"TAVELO_TEST_HOOKS", "1"}});
    for (const auto end = std::chrono::steady_clock::now() + kLaunchGuard;
         folders.log_lines_with(kChecked) == checked_before && std::chrono::steady_clock::now() < end;)
        next.next_message(200ms);
    const Json meetings = next.call("api_get_meetings")["ok"];
    const auto rows =
        next.call("api_get_meeting", {{"meetingId", recorded.interview}})["ok"]["transcripts"].size();
    const auto folders_now = meeting_folders(folders);
    ASSERT_EQ(folders_now.size(), 1u);
    const fs::path folder = folders_now.front();
    const double seconds = probe_duration(folder / "audio.mp4");
    const bool leftovers = fs::exists(folder / ".checkpoints");
    std::printf("%-22s %5zu %8zu %9.2f %9.2f %11s\n", row, rows, recorded.segments, recording_seconds,
                seconds, leftovers ? "yes" : "no");
    EXPECT_EQ(meetings.size(), 1u) << meetings.dump();
    EXPECT_EQ(rows, recorded.segments);
    EXPECT_NEAR(seconds, recording_seconds, 0.5);
    EXPECT_FALSE(leftovers);
    const Json metadata = read_json(folder / "metadata.json");
    EXPECT_EQ(metadata["status"], "completed") << metadata.dump();
    EXPECT_EQ(metadata["saved_in_app"], true) << metadata.dump();
    EXPECT_EQ(metadata["meeting_id"], recorded.interview);

    Json args = kDevices;
    args["meetingName"] = "Second take";
    args["meetingId"] = recorded.interview;
    const Json refused = next.call("start_recording_with_devices_and_meeting", args);
    EXPECT_EQ(refused["err"], "This interview already has a recording") << refused.dump();
    EXPECT_EQ(meeting_folders(folders).size(), 1u) << "no folder for a second take";
    EXPECT_EQ(next.finish(), 0);
}

TEST(StopKill, EveryFileStepOfAStopAndOfTheRecoveryEndsInAFinishedInterview) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("espeak-ng", "paplay");
    tavelo::testing::TempDir work("tavelo-stop-kill-");
    const fs::path speech = work.path() / "speech.wav";
    ASSERT_EQ(run_command("espeak-ng -s 170 -w '" + speech.string() + "' 'Tell me about your last project.'"),
              0);

    std::printf("%-22s %5s %8s %9s %9s %11s\n", "killed after", "rows", "segments", "audio s", "file s",
                "checkpoints");
    // The stop's steps, each on a recording of its own; the first is kept for the rows after it.
    std::unique_ptr<AppFolders> merged;
    Recorded merged_recording;
    double merged_seconds = 0;
    for (const char* step : {"stop-merged", "stop-transcript", "stop-metadata", "stop-cleanup"}) {
        SCOPED_TRACE(step);
        auto folders = std::make_unique<AppFolders>();
        fs::create_directories(folders->app_data() / "models");
        fs::copy_file(TAVELO_SPEAKING_MODEL, folders->app_data() / "models" / "ggml-tiny.bin");
        const Recorded recorded = record_and_kill(*folders, speech, step);
        ASSERT_GT(recorded.segments, 0u);
        const auto made = meeting_folders(*folders);
        ASSERT_EQ(made.size(), 1u);
        // The join was the stop's first file step: audio.mp4 is the whole recording.
        const double seconds = probe_duration(made.front() / "audio.mp4");
        ASSERT_GT(seconds, 1.0);
        if (!merged) {
            ASSERT_TRUE(fs::exists(made.front() / ".checkpoints" / "segments.jsonl"));
            merged = copy_of(*folders);
            merged_recording = recorded;
            merged_seconds = seconds;
        }
        ASSERT_NO_FATAL_FAILURE(expect_finished(*folders, recorded, seconds, step));
    }

    // The launch recovery of the first row's folder, cut short after each of its steps.
    for (const char* step : {"recovery-transcript", "recovery-import", "recovery-audio", "recovery-metadata",
                             "recovery-cleanup"}) {
        SCOPED_TRACE(step);
        auto folders = copy_of(*merged);
        {
            HeadlessSession killed(*folders, kill_env(step));
            EXPECT_EQ(wait_for_end(killed), -SIGKILL) << "not killed at " << step;
        }
        fs::remove_all(folders->log_dir());
        ASSERT_NO_FATAL_FAILURE(expect_finished(*folders, merged_recording, merged_seconds, step));
    }

    // An older build removed the checkpoints (the journal and the lock with them) before the transcript and
    // the metadata: audio.mp4, the last incremental transcripts.json and "recording".
    auto older = copy_of(*merged);
    fs::remove_all(meeting_folders(*older).front() / ".checkpoints");
    ASSERT_NO_FATAL_FAILURE(expect_finished(*older, merged_recording, merged_seconds, "older build"));
}

// The next `name` event after the first `seen` of the session's events; nothing past the guard.
std::optional<Json> next_event(HeadlessSession& session, const std::string& name, std::size_t seen) {
    for (const auto end = std::chrono::steady_clock::now() + kLaunchGuard;;) {
        std::size_t count = 0;
        for (const auto& event : session.events())
            if (event["event"] == name && ++count > seen) return event;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        session.next_message(200ms);
    }
}

// Each segment the pages heard has a row of the meeting overlapping it.
void expect_rows_cover(const Json& rows, const std::vector<Json>& heard) {
    for (const auto& segment : heard) {
        const double start = segment["audio_start_time"].get<double>();
        const double end = segment["audio_end_time"].get<double>();
        bool covered = false;
        for (const auto& row : rows)
            covered = covered || (row["audio_start_time"].is_number() && row["audio_end_time"].is_number() &&
                                  row["audio_start_time"].get<double>() < end &&
                                  row["audio_end_time"].get<double>() > start);
        EXPECT_TRUE(covered) << "no row for " << start << "–" << end << " s in " << rows.dump();
    }
}

// Two spoken sentences and the tiny Whisper model in `folders`: the first to be stored, the last to be
// transcribed but kept from the saver.
struct TwoSentences {
    fs::path first;
    fs::path last;
};

std::optional<TwoSentences> prepare_two_sentences(const AppFolders& folders) {
    fs::create_directories(folders.app_data() / "models");
    fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
    TwoSentences speech{folders.root.path() / "first.wav", folders.root.path() / "last.wav"};
    if (run_command("espeak-ng -s 170 -w '" + speech.first.string() +
                    "' 'Tell me about your last project.'") != 0 ||
        run_command("espeak-ng -s 170 -w '" + speech.last.string() + "' 'We shipped it in the spring.'") != 0)
        return std::nullopt;
    return speech;
}

// Starts a take in a new interview and plays the first sentence until it is transcribed; from then on
// transcripts are kept from the saver. The interview's id, or nothing when the take did not get that far.
std::optional<std::string> record_the_first_sentence(HeadlessSession& session, const TwoSentences& speech) {
    const auto interview =
        session.call("api_create_interview", {{"title", "Anna, backend"}})["ok"].get<std::string>();
    Json args = kDevices;
    args["meetingName"] = "Take";
    args["meetingId"] = interview;
    if (session.call("start_recording_with_devices_and_meeting", args)["ok"] != nullptr) return std::nullopt;
    EXPECT_EQ(run_command("paplay --device=micsink '" + speech.first.string() + "'"), 0);
    if (!session.wait_event("transcript-update", kTranscriptionGuard)) return std::nullopt;
    EXPECT_EQ(session.call("__test_withhold_transcripts", {{"withhold", true}})["ok"], nullptr);
    return interview;
}

// The payloads of the transcript updates from event `from` on.
std::vector<Json> transcript_updates_from(HeadlessSession& session, std::size_t from) {
    std::vector<Json> updates;
    for (std::size_t i = from; i < session.events().size(); ++i)
        if (session.events()[i]["event"] == "transcript-update")
            updates.push_back(session.events()[i]["payload"]);
    return updates;
}

// The last sentence transcribed but not yet in the folder's files when the program is killed after the
// stop (as a kill within a moment of the stop leaves it: its audio kept, its transcript not): the next
// launch transcribes the kept audio after the last stored segment, so that sentence has its row too.
TEST(StopKill, TheLastSentenceBeforeAKillAfterTheStopGetsItsRowAtTheNextLaunch) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("espeak-ng", "paplay");
    AppFolders folders;
    const auto speech = prepare_two_sentences(folders);
    ASSERT_TRUE(speech) << "espeak-ng could not speak the sentences";

    std::string interview;
    std::vector<Json> withheld;
    {
        HeadlessSession session(folders, kill_env("stop-merged"));
        const auto started = record_the_first_sentence(session, *speech);
        ASSERT_TRUE(started) << "the take did not start or its first sentence was not transcribed";
        interview = *started;
        const auto heard_before = session.events().size();
        EXPECT_EQ(run_command("paplay --device=micsink '" + speech->last.string() + "'"), 0);
        session.send_raw(R"({"id":999,"cmd":"stop_recording","args":{"args":{"save_path":""}}})");
        EXPECT_EQ(wait_for_end(session), -SIGKILL);
        withheld = transcript_updates_from(session, heard_before);
    }
    ASSERT_FALSE(withheld.empty()) << "the last sentence was not transcribed before the kill";

    HeadlessSession next(folders, {{"TAVELO_TEST_HOOKS", "1"}});
    // The recovery's import, then the rows of the audio after the last stored segment.
    ASSERT_TRUE(next_event(next, "recording-imported", 1)) << "the kept audio was not transcribed";
    const Json rows = next.call("api_get_meeting", {{"meetingId", interview}})["ok"]["transcripts"];
    expect_rows_cover(rows, withheld);
    const auto folder = meeting_folders(folders);
    ASSERT_EQ(folder.size(), 1u);
    const Json metadata = read_json(folder.front() / "metadata.json");
    EXPECT_FALSE(metadata.contains("untranscribed_from_seconds")) << metadata.dump();
    EXPECT_EQ(read_json(folder.front() / "transcripts.json")["segments"].size(), rows.size());
    EXPECT_EQ(next.finish(), 0);
}

// A quit whose bounded stop gives up on transcription (the stop held past the bound, as behind a long
// queue; the last sentence transcribed but kept from the saver, as one still in the queue is): the folder
// says where its saved transcript ends, and the next launch transcribes the rest into the interview.
TEST(StopKill, AQuitThatGivesUpOnTranscriptionLeavesTheRestToTheNextLaunch) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("espeak-ng", "paplay");
    AppFolders folders;
    const auto speech = prepare_two_sentences(folders);
    ASSERT_TRUE(speech) << "espeak-ng could not speak the sentences";

    std::string interview;
    std::vector<Json> withheld;
    {
        HeadlessSession session(folders,
                                {{"TAVELO_TEST_HOOKS", "1"}, {"TAVELO_TEST_EXIT_STOP_BOUND_MS", "1000"}});
        EXPECT_EQ(session.call("__test_hold_stop", {{"hold", true}})["ok"], nullptr);
        const auto started = record_the_first_sentence(session, *speech);
        ASSERT_TRUE(started) << "the take did not start or its first sentence was not transcribed";
        interview = *started;
        std::size_t updates = 0;
        for (const auto& event : session.events()) updates += event["event"] == "transcript-update";
        const auto heard_before = session.events().size();
        EXPECT_EQ(run_command("paplay --device=micsink '" + speech->last.string() + "'"), 0);
        ASSERT_TRUE(next_event(session, "transcript-update", updates)) << "the last sentence was not heard";
        session.close_input();  // the end of input quits, stopping the recording within the bound
        EXPECT_EQ(session.finish(120s), 0);
        withheld = transcript_updates_from(session, heard_before);
    }
    ASSERT_EQ(folders.log_lines_with("were not transcribed before the program ended"), 1u)
        << "the quit did not give up on transcription";
    auto folder = meeting_folders(folders);
    ASSERT_EQ(folder.size(), 1u);
    const Json metadata = read_json(folder.front() / "metadata.json");
    EXPECT_EQ(metadata["status"], "completed");
    EXPECT_EQ(metadata["saved_in_app"], true) << "stored before the process ended";
    ASSERT_TRUE(metadata.contains("untranscribed_from_seconds")) << metadata.dump();
    double stored_end = 0;
    const Json stored = read_json(folder.front() / "transcripts.json");
    for (const auto& segment : stored["segments"])
        stored_end = std::max(stored_end, segment["audio_end_time"].get<double>());
    EXPECT_GT(stored_end, 0.0) << "the first sentence was not stored";
    EXPECT_DOUBLE_EQ(metadata["untranscribed_from_seconds"].get<double>(), stored_end);

    HeadlessSession next(folders, {{"TAVELO_TEST_HOOKS", "1"}});
    ASSERT_TRUE(next_event(next, "recording-imported", 0)) << "the rest was not transcribed";
    const Json rows = next.call("api_get_meeting", {{"meetingId", interview}})["ok"]["transcripts"];
    expect_rows_cover(rows, withheld);
    EXPECT_FALSE(read_json(folder.front() / "metadata.json").contains("untranscribed_from_seconds"));
    EXPECT_EQ(next.finish(), 0);
}

// Records one sentence into a new interview and stops; the interview's id and the segments transcribed.
// While it records, a start into `recorded_before` (an interview with a take) is refused for the running
// recording first.
Recorded record_and_stop(HeadlessSession& session, const fs::path& speech, const std::string& title,
                         const std::optional<std::string>& recorded_before = std::nullopt) {
    Recorded recorded;
    recorded.interview = session.call("api_create_interview", {{"title", title}})["ok"].get<std::string>();
    Json args = kDevices;
    args["meetingName"] = title;
    args["meetingId"] = recorded.interview;
    const auto updates_before = session.events().size();
    EXPECT_EQ(session.call("start_recording_with_devices_and_meeting", args)["ok"], nullptr);
    if (recorded_before) {
        for (const Json& devices : {kDevices, Json::object()}) {
            Json second = devices;
            second["meetingId"] = *recorded_before;
            EXPECT_EQ(session.call("start_recording_with_devices_and_meeting", second)["err"],
                      "Recording already in progress");
        }
    }
    EXPECT_EQ(run_command("paplay --device=micsink '" + speech.string() + "'"), 0);
    EXPECT_TRUE(session.wait_event("transcript-update", kTranscriptionGuard));
    EXPECT_EQ(session.call("stop_recording", {{"args", {{"save_path", ""}}}}, 120s)["ok"], nullptr);
    std::set<std::uint64_t> sequence_ids;
    for (std::size_t i = updates_before; i < session.events().size(); ++i)
        if (session.events()[i]["event"] == "transcript-update")
            sequence_ids.insert(session.events()[i]["payload"]["sequence_id"].get<std::uint64_t>());
    recorded.segments = sequence_ids.size();
    return recorded;
}

fs::path folder_of(HeadlessSession& session, const std::string& interview) {
    const Json meetings = session.call("api_get_meetings")["ok"];
    for (const auto& m : meetings)
        if (m["id"] == interview && m["folder_path"].is_string()) return m["folder_path"].get<std::string>();
    return {};
}

// With --headless no page saves a stopped recording: the end of standard input stores it before the
// program exits, as closing the window does. One killed before that is stored by the next launch, whose
// notice names the seconds its file holds.
TEST(StopKill, AHeadlessRecordingStoppedBeforeTheEndOfInputIsStoredBeforeExit) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("espeak-ng", "paplay");
    AppFolders folders;
    fs::create_directories(folders.app_data() / "models");
    fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
    const fs::path speech = folders.root.path() / "speech.wav";
    ASSERT_EQ(run_command("espeak-ng -s 170 -w '" + speech.string() + "' 'Tell me about your last project.'"),
              0);

    Recorded ended;
    {
        HeadlessSession session(folders);
        ended = record_and_stop(session, speech, "Ended by its input");
        // What it printed after its input ended is not read; the folder's mark tells.
        EXPECT_EQ(session.finish(), 0);
    }
    for (const auto& folder : meeting_folders(folders))
        EXPECT_EQ(read_json(folder / "metadata.json")["saved_in_app"], true) << folder;

    Recorded killed;
    {
        HeadlessSession session(folders);
        killed = record_and_stop(session, speech, "Killed after its stop", ended.interview);
        ASSERT_EQ(::kill(session.pid(), SIGKILL), 0);
        EXPECT_EQ(session.finish(), -SIGKILL);
    }
    HeadlessSession next(folders);
    const auto recovered = next.wait_event("recording-recovered", kLaunchGuard);
    ASSERT_TRUE(recovered);
    const fs::path killed_folder = folder_of(next, killed.interview);
    ASSERT_FALSE(killed_folder.empty());
    EXPECT_EQ((*recovered)["payload"]["folder_path"], killed_folder.string());
    EXPECT_NEAR((*recovered)["payload"]["audio_seconds"].get<double>(),
                probe_duration(killed_folder / "audio.mp4"), 0.05)
        << "the file's seconds, not the recording's active time";
    for (const auto& recorded : {ended, killed})
        EXPECT_EQ(
            next.call("api_get_meeting", {{"meetingId", recorded.interview}})["ok"]["transcripts"].size(),
            recorded.segments);
    for (const auto& event : next.events()) {
        if (event["event"] == "recording-recovered") {
            EXPECT_EQ(event["payload"]["folder_path"], killed_folder.string()) << "nothing else was left";
        }
    }
    EXPECT_EQ(next.finish(), 0);
}

}  // namespace
}  // namespace tavelo::recording
