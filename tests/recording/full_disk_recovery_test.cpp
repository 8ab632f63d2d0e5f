// A recording killed mid-way, finished at launch on a recordings disk with 0, 64 KB and 1 MB free (a real
// tmpfs of its own in a private mount namespace; the database elsewhere): every segment read reaches its
// interview whatever the disk does, the page hears with the saving code and a notice kept for it that the
// folder waits, the metadata says why where the disk lets it, and the launch after space came back
// finishes it, storing nothing twice.

#include "database/peers_env.h"
#include "meeting_files/checkpoint_encoder.h"
#include "meeting_files/meeting_files.h"
#include "meeting_files/recording_saver.h"
#include "pipeline_test_support.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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

// Long enough that its join (about 1.2 MB) does not fit in the largest free space tried.
constexpr double kRecordedSeconds = 100.0;
// The last segment, number 14, ends at 89.5 s, inside the recorded 100 s.
constexpr int kSegments = 15;
constexpr auto kLaunchGuard = 120s;
// Must match the program's log line word for word, since the wait below counts its occurrences.
constexpr const char* kChecked = "Recordings left by earlier runs checked";

// Lines are counted over the whole log of these folders, so a second launch on them waits for two.
// next_message both paces the loop and takes in the events the tests read afterwards. On a timeout
// it returns without a word, and the caller's own expectations have to tell.
void wait_for_launch_check(HeadlessSession& session, const AppFolders& folders, std::size_t launches) {
    for (const auto end = std::chrono::steady_clock::now() + kLaunchGuard;
         folders.log_lines_with(kChecked) < launches && std::chrono::steady_clock::now() < end;)
        session.next_message(200ms);
}

// Segments lie 6 s apart with a 1 s pause between them: number 2 runs from 12.5 to 17.5 s. Ids and
// sequence numbers differ for each i, so a segment stored twice can be told from two segments.
SavedTranscriptSegment segment(int i) {
    SavedTranscriptSegment s;
    s.sequence_id = std::uint64_t(i);
    s.id = "seg_" + std::to_string(i);
    s.text = "фраза " + std::to_string(i);
    s.audio_start_time = i * 6.0 + 0.5;
    s.audio_end_time = i * 6.0 + 5.5;
    s.duration = 5.0;
    s.display_time = "10:00:00";
    return s;
}

// The folder a kill leaves, made once: finished checkpoints, the journal with every segment and an older
// transcripts.json with fewer.
const fs::path& killed_folder() {
    // Both are static, so the encoding is done once and the folder lasts until the process ends.
    // Each round works on a copy and must leave this one as it is.
    static TempDir dir("tavelo-full-disk-");
    static const fs::path folder = [] {
        const fs::path folder = dir.path() / "Killed";
        const fs::path checkpoints = folder / ".checkpoints";
        fs::create_directories(checkpoints);
        auto encoder =
            meeting_files::CheckpointEncoder::start({"/usr/bin/ffmpeg", checkpoints, 48000, 0}, nullptr);
        // The lambda returns a path, so gtest's ASSERT macros cannot be used in it; a throw fails
        // the test instead.
        if (!encoder) throw std::runtime_error(encoder.error());
        // Noise-like content, so the encoder cannot make the files small.
        std::vector<float> block(4800);
        std::uint32_t state = 1;
        // 4,800,000 samples in blocks of 4800, which is 1000 blocks of 100 ms.
        for (std::size_t at = 0; at < std::size_t(kRecordedSeconds * 48000); at += block.size()) {
            for (auto& sample : block) {
                // A fixed seed and unsigned wrap-around give the same noise on every run. The
                // upper 24 bits fit a float exactly and are scaled to between -0.15 and 0.15.
                state = state * 1664525u + 1013904223u;
                sample = 0.3f * (float(state >> 8) / float(1u << 24) - 0.5f);
            }
            if (!(*encoder)->write(block, 10s)) throw std::runtime_error("encoder refused audio");
        }
        if (!(*encoder)->finish(60s)) throw std::runtime_error("encoder did not finish");
        std::vector<SavedTranscriptSegment> in_file;
        std::ofstream journal(checkpoints / meeting_files::kSegmentJournalName);
        for (int i = 0; i < kSegments; ++i) {
            journal << meeting_files::recording_saver::to_json(segment(i)).dump() << "\n";
            // Segments 0 to 11 go into transcripts.json as well, while 12, 13 and 14 are in the
            // journal alone. A recovery that read only the older file would store 12 rows, not 15.
            if (i < kSegments - 3) in_file.push_back(segment(i));
        }
        std::ofstream(folder / "transcripts.json") << meeting_files::print_pretty(
            meeting_files::transcripts_file_json(in_file, "2026-12-17T10:02:00+00:00"));
        // No status is set, so the file carries the struct's default.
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

// Counts the blocks open to unprivileged users, in units of the fragment size. A failed statvfs
// gives 0.
std::uint64_t free_bytes(const fs::path& path) {
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0) return 0;
    return std::uint64_t(stats.f_bavail) * stats.f_frsize;
}

// Takes up the disk of `root` until `left` bytes are free.
void fill_until(const fs::path& filler, std::uint64_t left) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Leaves only this function, so the caller measures the free space again for itself.
    ASSERT_GE(fd, 0);
    std::vector<char> block(4096, 'x');
    // The free space is asked for anew before each write, as the file system hands out whole
    // pages. With 69632 bytes free and 65536 wanted, over is 4096 and one more block does it.
    while (free_bytes(filler.parent_path()) > left) {
        const auto over = free_bytes(filler.parent_path()) - left;
        // A full disk makes write fail, which ends the loop when the count never gets down to the
        // target.
        if (::write(fd, block.data(), std::min<std::uint64_t>(block.size(), over)) <= 0) break;
    }
    ::close(fd);
}

// The recordings folder on a tmpfs of its own, for this process and the programs it starts.
class RecordingsDisk {
public:
    // A mount that fails is only remembered, so the test can skip where it lacks the right to
    // mount.
    explicit RecordingsDisk(fs::path root) : root_(std::move(root)) {
        fs::create_directories(root_);
        mounted_ = ::mount("tavelo-test", root_.c_str(), "tmpfs", 0, "size=8m,mode=0700") == 0;
    }
    // MNT_DETACH takes the mount out of the tree even while something still holds a file on it
    // open.
    ~RecordingsDisk() {
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    RecordingsDisk(const RecordingsDisk&) = delete;
    RecordingsDisk& operator=(const RecordingsDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path root_;
    bool mounted_ = false;
};

// Gives the transcript count of the meeting whose folder is this one, or 0 when there is none. The
// number of all meetings goes out through the pointer, which shows whether a second launch made a
// duplicate.
std::size_t stored_rows(HeadlessSession& s, const fs::path& folder, std::size_t* meetings) {
    const Json all = s.call("api_get_meetings")["ok"];
    *meetings = all.size();
    for (const auto& m : all)
        if (m.value("folder_path", Json()) == folder.string())
            return s.call("api_get_meeting", {{"meetingId", m["id"]}})["ok"]["transcripts"].size();
    return 0;
}

TEST(FullDiskRecovery, TheTranscriptReachesItsInterviewAndThePageHearsWhatWaits) {
    auto env = database::testing::peers_env();
    if (!env) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
    // A mount namespace of this test process alone, whose mounts never reach the host's.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "a private mount namespace is needed (root)";
    // Built before any small disk is mounted, so the encoding itself never runs short of space.
    const fs::path& source = killed_folder();

    std::printf("%-8s %5s %-10s %-9s | %5s %8s %7s %11s\n", "free", "rows", "event", "save_err", "rows",
                "meetings", "audio s", "checkpoints");
    // Each round launches twice on the same folders: once with the disk filled, once with the
    // filler gone.
    for (const std::uint64_t left : {0ull, 64ull * 1024, 1024ull * 1024}) {
        SCOPED_TRACE(left);
        // Declared before the disk and the sessions, so it is destroyed last: the programs end,
        // the tmpfs is unmounted, and only then do the folders go.
        AppFolders folders;
        const fs::path root = folders.videos() / "Tavelo";
        RecordingsDisk disk(root);
        if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
        const fs::path folder = root / "Killed";
        fs::copy(source, folder, fs::copy_options::recursive);
        // Filled after the copy, so the killed folder is whole and only what the launch writes
        // meets the lack of space.
        fill_until(root / "filler", left);
        // One page of slack, as the free space moves in whole pages.
        ASSERT_LE(free_bytes(root), left + 4096);

        std::size_t rows_full = 0;
        std::optional<Json> error;
        std::optional<Json> notice;
        Json metadata;
        {
            HeadlessSession full(folders, *env);
            wait_for_launch_check(full, folders, 1);
            std::size_t meetings = 0;
            rows_full = stored_rows(full, folder, &meetings);
            // A later event of the same name replaces an earlier one, so the last of each is
            // judged.
            for (const auto& event : full.events()) {
                if (event["event"] == "recording-recovered") notice = event["payload"];
                if (event["event"] == "recording-error") error = event["payload"];
            }
            // The notice is kept for a page that opens later.
            const Json kept = full.call("take_recovered_recordings")["ok"];
            EXPECT_EQ(kept.size(), 1u) << kept.dump();
            EXPECT_EQ(full.finish(), 0);
            // Read after finish(), when the program has exited and no longer writes to it.
            metadata = read_json(folder / "metadata.json");
        }
        EXPECT_EQ(rows_full, std::size_t(kSegments)) << "every segment read, whatever the disk";
        // Fatal, because the lines below dereference it.
        ASSERT_TRUE(error) << "the page hears nothing";
        EXPECT_EQ((*error)["errorCode"], "SAVE_FAILED") << error->dump();
        EXPECT_EQ((*error)["i18nKey"], "models.downloadDiskFull") << error->dump();
        EXPECT_EQ((*error)["folder_path"], folder.string());
        EXPECT_EQ((*error)["meeting_name"], "Killed");
        ASSERT_TRUE(notice) << "no notice for the pages";
        EXPECT_EQ((*notice)["folder_path"], folder.string());
        EXPECT_EQ((*notice)["meeting_name"], "Killed");
        EXPECT_EQ((*notice)["segments"], kSegments);
        EXPECT_TRUE((*notice)["meeting_id"].is_string()) << notice->dump();
        // The error and the notice must name the same thing as waiting, whichever of the two a
        // page acts on.
        EXPECT_EQ((*notice)["waiting"], (*error)["waiting"]);
        EXPECT_TRUE((*notice)["save_error"].is_string()) << notice->dump();
        EXPECT_EQ(metadata["status"], "recording") << "left for a launch with space";
        // With nothing free even the note cannot be written.
        if (left > 0) {
            EXPECT_TRUE(metadata.contains("save_error")) << metadata.dump();
        }
        // The join still needs the checkpoints, so a launch that could not finish has to keep
        // them.
        EXPECT_TRUE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"));

        // Gives the space back. The database in these folders already holds the 15 rows, so the
        // next launch is also the test for storing twice.
        fs::remove(root / "filler");
        HeadlessSession later(folders, *env);
        auto recovered = later.wait_event("recording-recovered", kLaunchGuard);
        ASSERT_TRUE(recovered);
        // The event can come before the check is over, so the second log line is awaited before
        // anything is counted.
        wait_for_launch_check(later, folders, 2);
        std::size_t meetings = 0;
        const std::size_t rows_later = stored_rows(later, folder, &meetings);
        const double seconds = pipeline_test::probe_duration(folder / "audio.mp4");
        const Json done = read_json(folder / "metadata.json");
        std::printf("%-8llu %5zu %-10s %-9s | %5zu %8zu %7.2f %11s\n", (unsigned long long)left, rows_full,
                    (*error)["waiting"].get<std::string>().c_str(),
                    metadata.contains("save_error") ? "yes" : "no", rows_later, meetings, seconds,
                    fs::exists(folder / ".checkpoints") ? "left" : "gone");
        // Still 15 rows in one meeting: the second launch found the first one's interview instead
        // of adding to it.
        EXPECT_EQ(rows_later, std::size_t(kSegments));
        EXPECT_EQ(meetings, 1u);
        EXPECT_EQ((*recovered)["payload"]["segments"], kSegments);
        // The absence of this key is what tells a finished recovery from one that waits.
        EXPECT_FALSE((*recovered)["payload"].contains("waiting")) << recovered->dump();
        EXPECT_NEAR(seconds, kRecordedSeconds, 0.5);
        EXPECT_EQ(done["status"], "completed");
        // The reason noted on the full disk must be gone once the recording is complete.
        EXPECT_FALSE(done.contains("save_error")) << done.dump();
        EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
        EXPECT_EQ(later.finish(), 0);
    }
}

}  // namespace
}  // namespace tavelo
