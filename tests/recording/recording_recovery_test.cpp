// A recording that `kill -9` ended 126.6 s in, finished at the next launch through `tavelo --headless`
// whatever happened to its checkpoints: the transcript reaches its interview, `audio.mp4` is as long as
// the recording with silence where audio could not be read, every stretch of audio at its own time (the
// recording is a chirp, so a stretch that moved shows), the seconds lost are named, and a second launch
// finds nothing left to do. Checkpoints come from the real encoder, the database is a real SQLite file.

#include "chirp_reading.h"
#include "database/peers_env.h"
#include "meeting_files/checkpoint_encoder.h"
#include "meeting_files/meeting_files.h"
#include "meeting_files/meeting_recovery.h"
#include "meeting_files/recording_saver.h"
#include "meeting_files/unsaved_meetings.h"
#include "pipeline_test_support.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
using pipeline_test::read_json;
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

// Root mean square of the audio between two times; negative when it holds none there.
double rms(const std::vector<float>& samples, double from, double to) {
    const auto begin = std::min(samples.size(), std::size_t(from * 48000));
    const auto end = std::min(samples.size(), std::size_t(to * 48000));
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
    return end > begin ? std::sqrt(sum / double(end - begin)) : -1;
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
// after the program died, under its temporary name; a chirp throughout.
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
        for (std::size_t at = 0; at < total; at += 4800) {
            const auto block = pipeline_test::chirp_samples(at, 4800, 0.3f);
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
constexpr auto kBlocksPerCheckpoint = std::size_t(30 / pipeline_test::kChirpBlockSeconds + 0.5);

// Where the packet in the middle of `file` ends: cut there, the file reads without an error, only shorter.
std::uintmax_t middle_packet_end(const fs::path& file) {
    const std::string command =
        "ffprobe -v error -select_streams a -show_entries packet=size,pos -of csv=p=0 '" + file.string() +
        "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    std::vector<std::uintmax_t> ends;
    unsigned long long size = 0;
    unsigned long long pos = 0;
    while (std::fscanf(pipe, "%llu,%llu", &size, &pos) == 2) ends.push_back(pos + size);
    pclose(pipe);
    return ends.empty() ? 0 : ends[ends.size() / 2];
}

void link_instead(const fs::path& file, const fs::path& target) {
    fs::remove(file);
    fs::create_symlink(target, file);
}

struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& outside)> damage;
    double lost_min;  // seconds the notice, the metadata and the log name
    double lost_max;
    // A stretch of the audio that must be silence now; the chirp everywhere else that is checked.
    std::optional<std::pair<double, double>> silent;
    bool audio = true;
    std::string named{};  // what `lost_audio` says of it, where that is checked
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
        // Half of its packets: nothing fails to decode, the rest is simply not there.
        {"cut on a packet boundary",
         [&](const fs::path& f, auto&) { fs::resize_file(first(f), middle_packet_end(first(f))); }, 14.9,
         15.1, std::pair(15.5, 29.5), true, "audio_chunk_000.mp4 (cut short): 15.0 s"},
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
        // Read as missing, never followed: the journal holds every segment.
        {"transcripts.json linked to the zero device",
         [](const fs::path& f, auto&) { link_instead(f / "transcripts.json", "/dev/zero"); }, 0, 0,
         std::nullopt},
        // 2 GB that take no room, refused unread.
        {"transcripts.json of 2 GB",
         [](const fs::path& f, auto&) { fs::resize_file(f / "transcripts.json", 2ull << 30); }, 0, 0,
         std::nullopt},
        {"journal linked to the zero device",
         [](const fs::path& f, auto&) {
             std::vector<SavedTranscriptSegment> all;
             for (int i = 0; i < kSegments; ++i) all.push_back(segment(i));
             std::ofstream(f / "transcripts.json") << meeting_files::print_pretty(
                 meeting_files::transcripts_file_json(all, "2026-12-17T10:02:00+00:00"));
             link_instead(f / ".checkpoints" / meeting_files::kSegmentJournalName, "/dev/zero");
         },
         0, 0, std::nullopt},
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
    if (!env) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
    AppFolders folders;
    TempDir outside("tavelo-outside-");
    const fs::path root = folders.videos() / "Tavelo";
    const auto cases = damage_table();
    for (const auto& c : cases) {
        copy_killed_folder(root / c.name);
        c.damage(root / c.name, outside.path());
    }
    const auto linked_bytes = fs::file_size(outside.path() / "elsewhere.mp4");
    // A metadata.json that is no file of its folder's: nothing is read through it, the folder is left as
    // it is for a person, and the other folders are recovered all the same.
    const fs::path outside_metadata = outside.path() / "metadata.json";
    fs::copy_file(killed_folder() / "metadata.json", outside_metadata);
    const auto outside_written = fs::last_write_time(outside_metadata);
    const std::map<std::string, std::function<void(const fs::path& file)>> foreign_metadata = {
        {"metadata.json linked to the zero device",
         [](const fs::path& file) { link_instead(file, "/dev/zero"); }},
        {"metadata.json linked outside", [&](const fs::path& file) { link_instead(file, outside_metadata); }},
        {"metadata.json a pipe",
         [](const fs::path& file) {
             fs::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         }},
    };
    for (const auto& [name, replace] : foreign_metadata) {
        copy_killed_folder(root / name);
        replace(root / name / "metadata.json");
    }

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
            EXPECT_NE(metadata.value("lost_audio", "").find(c.named), std::string::npos) << metadata.dump();
            if (lost > 0) {
                EXPECT_EQ(folders.log_lines_with("Recovered recording " + folder.string() + " lost"), 1u);
            }
            const fs::path audio = folder / "audio.mp4";
            const double seconds = c.audio ? pipeline_test::probe_duration(audio) : 0;
            std::printf("%-28s %5zu %9.2f %9.2f\n", c.name, rows, seconds, lost);
            if (!c.audio) {
                EXPECT_FALSE(fs::exists(audio));
                // The seconds of audio are what the folder holds, whatever was lost.
                EXPECT_EQ(metadata["duration_seconds"], 0.0);
                EXPECT_EQ(notice["audio_seconds"], 0.0);
                EXPECT_TRUE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"))
                    << "kept for a person";
                continue;
            }
            EXPECT_NEAR(seconds, kRecordedSeconds, 0.5);
            EXPECT_NEAR(notice["audio_seconds"].get<double>(), seconds, 0.05);
            EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
            // Every stretch keeps its place: the intact checkpoints and the tail are where they were.
            const auto samples = pipeline_test::decode_mono(audio);
            EXPECT_GT(rms(samples, 32, 58), 0.15);
            EXPECT_GT(rms(samples, 121, 126), 0.15);
            if (c.silent) {
                EXPECT_LT(rms(samples, c.silent->first, c.silent->second), 0.01);
                if (c.silent->first > 10) {
                    EXPECT_GT(rms(samples, 2, 10), 0.15);
                }
            } else {
                EXPECT_GT(rms(samples, 2, 28), 0.15);
            }
            // Each 30 s of the file holds the chirp of its own time: a piece joined short or out of place
            // moves every block after it. The blocks at the edges of a lost stretch read as nonsense; the
            // median passes over them, and a stretch with less than 2 s of the chirp is such an edge.
            const auto leads = pipeline_test::chirp_leads(samples);
            for (std::size_t from = 0; from < leads.size(); from += kBlocksPerCheckpoint) {
                std::vector<double> read;
                for (std::size_t i = from; i < std::min(leads.size(), from + kBlocksPerCheckpoint); ++i)
                    if (leads[i]) read.push_back(*leads[i]);
                if (read.size() < 10) continue;
                std::nth_element(read.begin(), read.begin() + std::ptrdiff_t(read.size() / 2), read.end());
                EXPECT_LT(std::abs(read[read.size() / 2]), 0.002)
                    << "the chirp from " << double(from) * pipeline_test::kChirpBlockSeconds << " s";
            }
        }
        for (const auto& [name, replace] : foreign_metadata) {
            SCOPED_TRACE(name);
            const fs::path folder = root / name;
            EXPECT_FALSE(notices.contains(folder.string()));
            EXPECT_FALSE(by_folder.contains(folder.string()));
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(folder / "metadata.json")));
            EXPECT_TRUE(fs::exists(checkpoint(folder, 0)));
            EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
            EXPECT_EQ(folders.log_lines_with("The recording in " + folder.string() + " has no readable"), 1u);
        }
        EXPECT_EQ(first.finish(), 0);
    }
    EXPECT_EQ(read_json(outside_metadata), read_json(killed_folder() / "metadata.json"));
    EXPECT_EQ(fs::last_write_time(outside_metadata), outside_written);
    EXPECT_TRUE(fs::exists(outside.path() / "elsewhere.mp4"));
    EXPECT_EQ(fs::file_size(outside.path() / "elsewhere.mp4"), linked_bytes);

    // The next launch finds nothing to finish and stores nothing twice.
    HeadlessSession second(folders, *env);
    const std::string checked = "Recordings left by earlier runs checked";
    for (const auto end = std::chrono::steady_clock::now() + kLaunchGuard;
         folders.log_lines_with(checked) < 2 && std::chrono::steady_clock::now() < end;)
        second.next_message(200ms);
    ASSERT_EQ(folders.log_lines_with(checked + ": 0 finished"), 1u);
    for (const auto& event : second.events())
        EXPECT_NE(event["event"], "recording-recovered") << event.dump();
    const auto by_folder = meetings_by_folder(second);
    EXPECT_EQ(by_folder.size(), cases.size());
    for (const auto& [folder, meeting] : by_folder)
        EXPECT_EQ(stored_rows(second, meeting), std::size_t(kSegments));
    EXPECT_EQ(folders.log_lines_with("Could not join the audio"), 0u);
    EXPECT_EQ(folders.log_lines_with("Could not finish the unfinished recording"), 0u);
    EXPECT_EQ(second.finish(), 0);
}

// Without ffmpeg the audio cannot be joined, yet the transcript reaches its interview at once; the launch
// that has ffmpeg joins the audio and stores nothing twice.
TEST(RecordingRecovery, TheTranscriptDoesNotWaitForTheAudio) {
    auto env = database::testing::peers_env();
    if (!env) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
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
             folders.log_lines_with(checked) < 1 && std::chrono::steady_clock::now() < end;)
            first.next_message(200ms);
        EXPECT_EQ(folders.log_lines_with(checked + ": 0 finished"), 1u);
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

// What the transcript proves the recording held: its last segment ends there.
constexpr double kTranscriptEnd = (kSegments - 1) * 6.0 + 5.5;

// The audio step on a folder whose transcript is written, as the launch runs it.
meeting_files::UnfinishedMeeting transcribed(const fs::path& root) {
    auto found = meeting_files::find_unfinished_meetings(root);
    if (found.size() != 1) throw std::runtime_error("expected one unfinished folder");
    if (!meeting_files::recover_transcript(found[0])) throw std::runtime_error("transcript not written");
    return std::move(found[0]);
}

bool holds_salvaged_pieces(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / ".checkpoints", ec))
        if (entry.path().filename().string().starts_with(".salvaged_")) return true;
    return false;
}

// A join that fails for good settles the folder: completed, all of the audio named lost and none claimed,
// the checkpoints kept for a person, so no launch tries the same join again, and the import that takes it
// later says so.
TEST(RecordingRecovery, AJoinThatFailsSettlesTheFolderWithNoAudioClaimed) {
    TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
    TempDir dir("tavelo-settled-");
    const fs::path root = dir.path() / "Tavelo";
    const fs::path folder = root / "settled";
    copy_killed_folder(folder);
    const fs::path ffmpeg = dir.path() / "ffmpeg";
    pipeline_test::write_script(
        ffmpeg, R"(for a in "$@"; do [ "$a" = concat ] && { echo 'concat refused' >&2; exit 1; }; done
exec /usr/bin/ffmpeg "$@")");

    auto recovered = meeting_files::recover_audio(transcribed(root), ffmpeg);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(recovered->audio_seconds, 0.0);
    EXPECT_NEAR(recovered->lost_seconds, kTranscriptEnd, 0.001);
    const Json metadata = read_json(folder / "metadata.json");
    EXPECT_EQ(metadata["status"], "completed");
    EXPECT_EQ(metadata["duration_seconds"], 0.0);
    EXPECT_NEAR(metadata["lost_audio_seconds"].get<double>(), kTranscriptEnd, 0.001);
    EXPECT_TRUE(metadata["lost_audio"].get<std::string>().starts_with("audio.mp4 could not be made ("))
        << metadata.dump();
    EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
    EXPECT_TRUE(fs::exists(checkpoint(folder, 0)));
    EXPECT_FALSE(holds_salvaged_pieces(folder));
    EXPECT_TRUE(meeting_files::find_unfinished_meetings(root).empty());

    const auto unsaved = meeting_files::read_unsaved_meeting(folder);
    ASSERT_TRUE(unsaved);
    EXPECT_EQ(unsaved->audio_seconds, 0.0);
    EXPECT_NEAR(unsaved->lost_seconds, kTranscriptEnd, 0.001);
}

// A stop that ended after its checkpoints were removed and before audio.mp4 was written: the folder
// holds no audio, so it claims none; what the transcript proves is named lost, also to the import.
TEST(RecordingRecovery, AStoppedFolderWithoutAudioClaimsNoAudio) {
    TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
    TempDir dir("tavelo-stopped-");
    const fs::path root = dir.path() / "Tavelo";
    const fs::path folder = root / "stopped";
    copy_killed_folder(folder);
    fs::remove_all(folder / ".checkpoints");

    // With the journal gone, the older transcripts.json says how far the recording went.
    auto meeting = transcribed(root);
    const double end = meeting.transcript_end_seconds;
    ASSERT_GT(end, 60.0);
    auto recovered = meeting_files::recover_audio(meeting, "/usr/bin/ffmpeg");
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(recovered->audio_seconds, 0.0);
    EXPECT_NEAR(recovered->lost_seconds, end, 0.001);
    const Json metadata = read_json(folder / "metadata.json");
    EXPECT_EQ(metadata["duration_seconds"], 0.0);
    EXPECT_NEAR(metadata["lost_audio_seconds"].get<double>(), end, 0.001);
    const auto unsaved = meeting_files::read_unsaved_meeting(folder);
    ASSERT_TRUE(unsaved);
    EXPECT_EQ(unsaved->audio_seconds, 0.0);
    EXPECT_NEAR(unsaved->lost_seconds, end, 0.001);
}

// A disk too full for the piece that stands in for a damaged checkpoint leaves the folder for a launch
// with room: nothing half-written stays, and that launch finishes it whole.
TEST(RecordingRecovery, ADiskTooFullForASalvagedPieceWaitsForRoom) {
    TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
    TempDir dir("tavelo-full-");
    const fs::path root = dir.path() / "Tavelo";
    fs::create_directories(root);
    if (::geteuid() != 0 || ::mount("tavelo-test", root.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{root};
    const fs::path folder = root / "full";
    copy_killed_folder(folder);
    fs::resize_file(checkpoint(folder, 0), middle_packet_end(checkpoint(folder, 0)));
    const auto meeting = transcribed(root);

    // Every byte taken, then all but 64 KB.
    const fs::path filler = root / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), std::streamsize(block.size()))) {}
    }
    const auto filled = fs::file_size(filler);
    for (const std::uintmax_t free : {0, 64 * 1024}) {
        SCOPED_TRACE(free);
        fs::resize_file(filler, filled - free);
        auto full = meeting_files::recover_audio(meeting, "/usr/bin/ffmpeg");
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error_kind(), util::ErrorKind::DiskFull) << full.error();
        EXPECT_NE(full.error().find(".salvaged_audio_chunk_000.mp4"), std::string::npos) << full.error();
        EXPECT_EQ(read_json(folder / "metadata.json")["status"], "recording");
        EXPECT_FALSE(holds_salvaged_pieces(folder));
        EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
        EXPECT_TRUE(fs::exists(checkpoint(folder, 1)));
    }

    fs::remove(filler);
    auto recovered = meeting_files::recover_audio(meeting, "/usr/bin/ffmpeg");
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_NEAR(recovered->lost_seconds, 15.0, 0.1);
    EXPECT_NEAR(pipeline_test::probe_duration(folder / "audio.mp4"), kRecordedSeconds, 0.5);
    EXPECT_EQ(read_json(folder / "metadata.json")["status"], "completed");
    EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
}

}  // namespace
}  // namespace tavelo
