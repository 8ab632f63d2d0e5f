// A recording that `kill -9` ended 126.6 s in, finished at the next launch through `tavelo --headless`
// whatever happened to its checkpoints: the transcript reaches its interview, `audio.mp4` is as long as
// the recording with silence where audio could not be read, the seconds lost are named, and a second
// launch finds nothing left to do. Checkpoints come from the real encoder, the database is a real SQLite
// file.

#include "database/peers_env.h"
#include "meeting_files/checkpoint_encoder.h"
#include "meeting_files/meeting_files.h"
#include "meeting_files/recording_saver.h"
#include "pipeline_test_support.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using tavelo::util::Json;

namespace tavelo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meeting_files::recording_saver::SavedTranscriptSegment;
using testing::AppFolders;
using testing::HeadlessSession;
using testing::TempDir;

constexpr double kRecordedSeconds = 126.6;
constexpr int kSegments = 21;
// What the last `transcripts.json` held when the program died; the journal has them all.
constexpr int kSegmentsInFile = 18;
constexpr auto kLaunchGuard = 180s;

Json read_json(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
}

std::vector<std::string> log_lines(const AppFolders& folders) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.log_dir(), ec)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

std::size_t lines_with(const AppFolders& folders, const std::string& text) {
    const auto lines = log_lines(folders);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const auto& line) { return line.find(text) != std::string::npos; });
}

// Root mean square of the decoded audio between two times; negative when ffmpeg cannot read it.
double rms(const fs::path& file, double from, double to) {
    const std::string command = "ffmpeg -v error -ss " + std::to_string(from) + " -t " +
                                std::to_string(to - from) + " -i '" + file.string() +
                                "' -ac 1 -ar 48000 -f f32le pipe:1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double sum = 0;
    std::size_t count = 0;
    float sample = 0;
    while (fread(&sample, sizeof sample, 1, pipe) == 1) {
        sum += double(sample) * sample;
        ++count;
    }
    pclose(pipe);
    return count ? std::sqrt(sum / double(count)) : -1;
}

SavedTranscriptSegment segment(int i) {
    SavedTranscriptSegment s;
    s.sequence_id = std::uint64_t(i);
    s.id = "seg_" + std::to_string(i);
    s.text = "сегмент " + std::to_string(i);
    s.audio_start_time = i * 6.0 + 0.5;
    s.audio_end_time = i * 6.0 + 5.5;
    s.duration = 5.0;
    s.display_time = "10:00:00";
    s.confidence = 0.9f;
    return s;
}

// The folder as the kill leaves it, made once: four finished checkpoints and the last one ffmpeg closed
// after the program died, under its temporary name; a 440 Hz tone throughout.
const fs::path& killed_folder() {
    static TempDir dir("tavelo-killed-");
    static const fs::path folder = [] {
        const fs::path folder = dir.path() / "killed";
        const fs::path checkpoints = folder / ".checkpoints";
        fs::create_directories(checkpoints);
        auto encoder =
            meeting_files::CheckpointEncoder::start({"/usr/bin/ffmpeg", checkpoints, 48000, 0}, nullptr);
        if (!encoder) throw std::runtime_error(encoder.error());
        const auto total = std::size_t(kRecordedSeconds * 48000);
        std::vector<float> block(4800);
        for (std::size_t at = 0; at < total; at += block.size()) {
            for (std::size_t k = 0; k < block.size(); ++k)
                block[k] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(at + k) / 48000.0));
            if (!(*encoder)->write(block, 10s)) throw std::runtime_error("encoder refused audio");
        }
        if (!(*encoder)->finish(60s)) throw std::runtime_error("encoder did not finish");
        fs::rename(checkpoints / "audio_chunk_004.mp4", checkpoints / ".audio_chunk_004.mp4.tmp");

        std::vector<SavedTranscriptSegment> in_file;
        std::ofstream journal(checkpoints / meeting_files::kSegmentJournalName);
        for (int i = 0; i < kSegments; ++i) {
            journal << meeting_files::recording_saver::to_json(segment(i)).dump() << "\n";
            if (i < kSegmentsInFile) in_file.push_back(segment(i));
        }
        std::ofstream(folder / "transcripts.json") << meeting_files::print_pretty(
            meeting_files::transcripts_file_json(in_file, "2026-12-17T10:02:00+00:00"));
        meeting_files::MeetingMetadata metadata;
        metadata.meeting_name = "Killed";
        metadata.created_at = meeting_files::rfc3339_utc(std::chrono::system_clock::now() - 10min);
        metadata.saved_in_app = false;
        std::ofstream(folder / "metadata.json")
            << meeting_files::print_pretty(meeting_files::to_json(metadata));
        return folder;
    }();
    return folder;
}

void copy_killed_folder(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(killed_folder(), to, fs::copy_options::recursive);
    auto metadata = read_json(to / "metadata.json");
    metadata["meeting_name"] = to.filename().string();
    std::ofstream(to / "metadata.json") << metadata.dump(2);
}

fs::path checkpoint(const fs::path& folder, int number) {
    return folder / ".checkpoints" / meeting_files::checkpoint_file_name(std::uint32_t(number));
}

void remove_bytes(const fs::path& file, std::uintmax_t at, std::uintmax_t count) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.erase(at, count);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void overwrite_bytes(const fs::path& file, std::uintmax_t at, std::uintmax_t count) {
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(std::streamoff(at));
    for (std::uintmax_t i = 0; i < count; ++i) io.put(char(0x5A ^ (i * 37)));
}

constexpr std::uintmax_t kDamage = 5 * 1024;

struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& outside)> damage;
    double lost_min;  // seconds the notice, the metadata and the log name
    double lost_max;
    // A stretch of the audio that must be silence now; tone everywhere else that is checked.
    std::optional<std::pair<double, double>> silent;
    bool audio = true;
};

std::vector<Case> damage_table() {
    const auto first = [](const fs::path& folder) { return checkpoint(folder, 0); };
    return {
        {"undamaged", [](auto&, auto&) {}, 0, 0, std::nullopt},
        {"overwritten bytes",
         [&](const fs::path& f, auto&) { overwrite_bytes(first(f), fs::file_size(first(f)) / 2, kDamage); },
         0.01, 2, std::nullopt},
        {"cut at the end",
         [&](const fs::path& f, auto&) { fs::resize_file(first(f), fs::file_size(first(f)) - kDamage); },
         0.01, 1, std::nullopt},
        {"cut in the middle",
         [&](const fs::path& f, auto&) { remove_bytes(first(f), fs::file_size(first(f)) / 2, kDamage); }, 10,
         20, std::pair(17.0, 29.0)},
        {"empty", [&](const fs::path& f, auto&) { fs::resize_file(first(f), 0); }, 29.9, 30.1,
         std::pair(1.0, 29.0)},
        {"missing", [&](const fs::path& f, auto&) { fs::remove(first(f)); }, 29.9, 30.1,
         std::pair(1.0, 29.0)},
        {"a directory",
         [&](const fs::path& f, auto&) {
             fs::remove(first(f));
             fs::create_directories(first(f) / "inside");
         },
         29.9, 30.1, std::pair(1.0, 29.0)},
        {"a link outside the folder",
         [&](const fs::path& f, const fs::path& outside) {
             fs::copy_file(first(f), outside / "elsewhere.mp4", fs::copy_options::overwrite_existing);
             fs::remove(first(f));
             fs::create_symlink(outside / "elsewhere.mp4", first(f));
         },
         29.9, 30.1, std::pair(1.0, 29.0)},
        // 2 GB that take no room: never read, so as quick as an empty one.
        {"2 GB of zeros", [&](const fs::path& f, auto&) { fs::resize_file(first(f), 2ull << 30); }, 29.9,
         30.1, std::pair(1.0, 29.0)},
        // A power cut before the newest finished checkpoint reached the disk.
        {"newest finished empty", [](const fs::path& f, auto&) { fs::resize_file(checkpoint(f, 3), 0); },
         29.9, 30.1, std::pair(91.0, 119.0)},
        {"transcripts.json gone", [](const fs::path& f, auto&) { fs::remove(f / "transcripts.json"); }, 0, 0,
         std::nullopt},
        {"nothing reads",
         [](const fs::path& f, auto&) {
             for (int n = 0; n < 4; ++n) fs::resize_file(checkpoint(f, n), 0);
             fs::resize_file(f / ".checkpoints" / ".audio_chunk_004.mp4.tmp", 0);
         },
         125, 126, std::nullopt, false},
    };
}

std::map<std::string, Json> meetings_by_folder(HeadlessSession& s) {
    std::map<std::string, Json> by_folder;
    const Json meetings = s.call("api_get_meetings");
    for (const auto& m : meetings["ok"])
        if (m.contains("folder_path") && m["folder_path"].is_string())
            by_folder[m["folder_path"].get<std::string>()] = m;
    return by_folder;
}

std::size_t stored_rows(HeadlessSession& s, const Json& meeting) {
    const Json reply = s.call("api_get_meeting", {{"meetingId", meeting["id"]}});
    return reply["ok"]["transcripts"].size();
}

TEST(RecordingRecovery, EveryDamageToACheckpointEndsWithTheWholeTranscriptAndAudioOfTheRecordingsLength) {
    auto env = database::testing::peers_env();
    if (!env) GTEST_SKIP() << "TAVELO_PEERS_ENV is not set";
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    AppFolders folders;
    TempDir outside("tavelo-outside-");
    const fs::path root = folders.videos() / "Tavelo";
    const auto cases = damage_table();
    for (const auto& c : cases) {
        copy_killed_folder(root / c.name);
        c.damage(root / c.name, outside.path());
    }
    const auto linked_bytes = fs::file_size(outside.path() / "elsewhere.mp4");

    std::map<std::string, Json> notices;
    {
        HeadlessSession first(folders, *env);
        for (const auto end = std::chrono::steady_clock::now() + kLaunchGuard;
             notices.size() < cases.size() && std::chrono::steady_clock::now() < end;
             first.next_message(200ms)) {
            for (const auto& event : first.events())
                if (event["event"] == "recording-recovered")
                    notices[event["payload"]["folder_path"].get<std::string>()] = event["payload"];
        }
        ASSERT_EQ(notices.size(), cases.size());
        auto by_folder = meetings_by_folder(first);
        std::printf("%-28s %5s %9s %9s\n", "damage", "rows", "audio s", "lost s");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path folder = root / c.name;
            const Json& notice = notices[folder.string()];
            ASSERT_TRUE(by_folder.contains(folder.string()));
            const std::size_t rows = stored_rows(first, by_folder[folder.string()]);
            EXPECT_EQ(rows, std::size_t(kSegments));
            EXPECT_EQ(notice["segments"], kSegments);
            EXPECT_EQ(notice["meeting_id"], by_folder[folder.string()]["id"]);
            const double lost = notice["lost_seconds"].get<double>();
            EXPECT_GE(lost, c.lost_min);
            EXPECT_LE(lost, c.lost_max);

            const Json metadata = read_json(folder / "metadata.json");
            EXPECT_EQ(metadata["status"], "completed");
            EXPECT_EQ(metadata["saved_in_app"], true);
            EXPECT_NEAR(metadata["lost_audio_seconds"].get<double>(), lost, 0.001);
            EXPECT_EQ(metadata.contains("lost_audio"), lost > 0) << metadata.dump();
            if (lost > 0) {
                EXPECT_EQ(lines_with(folders, "Recovered recording " + folder.string() + " lost"), 1u);
            }
            const fs::path audio = folder / "audio.mp4";
            const double seconds = c.audio ? pipeline_test::probe_duration(audio) : 0;
            std::printf("%-28s %5zu %9.2f %9.2f\n", c.name, rows, seconds, lost);
            if (!c.audio) {
                EXPECT_FALSE(fs::exists(audio));
                EXPECT_TRUE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"))
                    << "kept for a person";
                continue;
            }
            EXPECT_NEAR(seconds, kRecordedSeconds, 0.5);
            EXPECT_NEAR(notice["audio_seconds"].get<double>(), seconds, 0.05);
            EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
            // Every stretch keeps its place: the intact checkpoints and the tail are where they were.
            EXPECT_GT(rms(audio, 32, 58), 0.15);
            EXPECT_GT(rms(audio, 121, 126), 0.15);
            if (c.silent) {
                EXPECT_LT(rms(audio, c.silent->first, c.silent->second), 0.01);
                if (c.silent->first > 10) {
                    EXPECT_GT(rms(audio, 2, 10), 0.15);
                }
            } else {
                EXPECT_GT(rms(audio, 2, 28), 0.15);
            }
        }
        EXPECT_EQ(first.finish(), 0);
    }
    EXPECT_TRUE(fs::exists(outside.path() / "elsewhere.mp4"));
    EXPECT_EQ(fs::file_size(outside.path() / "elsewhere.mp4"), linked_bytes);

    // The next launch finds nothing to finish and stores nothing twice.
    HeadlessSession second(folders, *env);
    const std::string checked = "Recordings left by earlier runs checked";
    for (const auto end = std::chrono::steady_clock::now() + kLaunchGuard;
         lines_with(folders, checked) < 2 && std::chrono::steady_clock::now() < end;)
        second.next_message(200ms);
    ASSERT_EQ(lines_with(folders, checked + ": 0 finished"), 1u);
    for (const auto& event : second.events())
        EXPECT_NE(event["event"], "recording-recovered") << event.dump();
    const auto by_folder = meetings_by_folder(second);
    EXPECT_EQ(by_folder.size(), cases.size());
    for (const auto& [folder, meeting] : by_folder)
        EXPECT_EQ(stored_rows(second, meeting), std::size_t(kSegments));
    EXPECT_EQ(lines_with(folders, "Could not join the audio"), 0u);
    EXPECT_EQ(lines_with(folders, "Could not finish the unfinished recording"), 0u);
    EXPECT_EQ(second.finish(), 0);
}

// Without ffmpeg the audio cannot be joined, yet the transcript reaches its interview at once; the launch
// that has ffmpeg joins the audio and stores nothing twice.
TEST(RecordingRecovery, TheTranscriptDoesNotWaitForTheAudio) {
    auto env = database::testing::peers_env();
    if (!env) GTEST_SKIP() << "TAVELO_PEERS_ENV is not set";
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    AppFolders folders;
    const fs::path folder = folders.videos() / "Tavelo" / "no ffmpeg yet";
    copy_killed_folder(folder);
    TempDir empty_path("tavelo-no-ffmpeg-");

    std::string meeting_id;
    {
        auto without = *env;
        without["PATH"] = empty_path.path().string();
        HeadlessSession first(folders, without);
        auto imported = first.wait_event("recording-imported", kLaunchGuard);
        ASSERT_TRUE(imported);
        meeting_id = (*imported)["payload"]["meeting_id"].get<std::string>();
        EXPECT_EQ(first.call("api_get_meeting", {{"meetingId", meeting_id}})["ok"]["transcripts"].size(),
                  std::size_t(kSegments));
        const std::string checked = "Recordings left by earlier runs checked";
        for (const auto end = std::chrono::steady_clock::now() + kLaunchGuard;
             lines_with(folders, checked) < 1 && std::chrono::steady_clock::now() < end;)
            first.next_message(200ms);
        EXPECT_EQ(lines_with(folders, checked + ": 0 finished"), 1u);
        EXPECT_FALSE(first.wait_event("recording-recovered", 1ms));
        EXPECT_EQ(first.finish(), 0);
    }
    auto metadata = read_json(folder / "metadata.json");
    EXPECT_EQ(metadata["status"], "recording") << "the audio is still to be joined";
    EXPECT_EQ(metadata["saved_in_app"], true);
    EXPECT_FALSE(fs::exists(folder / "audio.mp4"));

    HeadlessSession second(folders, *env);
    auto recovered = second.wait_event("recording-recovered", kLaunchGuard);
    ASSERT_TRUE(recovered);
    EXPECT_EQ((*recovered)["payload"]["meeting_id"], meeting_id);
    EXPECT_EQ((*recovered)["payload"]["lost_seconds"], 0.0);
    EXPECT_NEAR(pipeline_test::probe_duration(folder / "audio.mp4"), kRecordedSeconds, 0.5);
    EXPECT_EQ(read_json(folder / "metadata.json")["status"], "completed");
    EXPECT_EQ(second.call("api_get_meeting", {{"meetingId", meeting_id}})["ok"]["transcripts"].size(),
              std::size_t(kSegments));
    EXPECT_EQ(second.call("api_get_meetings")["ok"].size(), 1u);
    EXPECT_EQ(second.finish(), 0);
}

}  // namespace
}  // namespace tavelo
