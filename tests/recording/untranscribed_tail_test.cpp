// The launch's transcription of the audio a recovered recording kept past its last stored segment: read,
// cut and transcribed piece by piece, each piece stored and the folder's mark moved past it, so a run cut
// short keeps what it stored and the next one goes on after it. Real ffmpeg reads a generated file of
// nearly 12 minutes; the voice detector and the transcriber are scripted.
#include "core/app_handle.h"
#include "core/queue_main_loop.h"
#include "core/runtime.h"
#include "meeting_files/meeting_files.h"
#include "recording/recording_hooks.h"
#include "recording/untranscribed_audio_transcription.h"
#include "speech_pipeline/speech_segmenter.h"
#include "tests/support/needed_programs.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using meeting_files::recording_saver::SavedTranscriptSegment;
using speech_pipeline::vad::SpeechSegment;

constexpr std::uint32_t kRate = 16000;
constexpr double kMarkSeconds = 5.0;
constexpr double kReadPieceSeconds = 300.0;  // as the recovery reads

// One second of speech 2 s into every 10 s of what it is given, each closed once its end has arrived.
class EveryTenSeconds : public speech_pipeline::SpeechSegmenter {
public:
    Result<std::vector<SpeechSegment>> process_audio(std::span<const float> samples) override {
        const std::uint64_t before = consumed_;
        consumed_ += samples.size();
        std::vector<SpeechSegment> closed;
        for (;; ++next_) {
            const std::uint64_t end = (next_ * 10 + 3) * std::uint64_t{kRate};
            if (end > consumed_) break;
            if (end <= before) continue;
            SpeechSegment segment;
            segment.samples.assign(kRate, 0.1f);
            segment.start_ms = double(next_ * 10 + 2) * 1000.0;
            segment.end_ms = segment.start_ms + 1000.0;
            closed.push_back(std::move(segment));
        }
        return closed;
    }
    Result<std::vector<SpeechSegment>> flush() override { return std::vector<SpeechSegment>(); }

private:
    std::uint64_t consumed_ = 0;
    std::uint64_t next_ = 0;
};

// What each call of the transcriber was given; the call numbered `fail_at` fails, as a kill there would
// end the run.
struct Transcriber {
    std::vector<std::vector<double>> calls;  // the starts of each call's segments
    std::optional<std::size_t> fail_at;
};

RecordingHooks scripted_hooks(const std::shared_ptr<Transcriber>& transcriber) {
    RecordingHooks hooks = default_recording_hooks();
    hooks.segmenter_factory = [](std::uint32_t,
                                 std::uint32_t) -> Result<std::unique_ptr<speech_pipeline::SpeechSegmenter>> {
        return std::unique_ptr<speech_pipeline::SpeechSegmenter>(std::make_unique<EveryTenSeconds>());
    };
    hooks.transcribe_speech =
        [transcriber](core::AppHandle&,
                      std::vector<audio::AudioChunk> chunks) -> Result<std::vector<SavedTranscriptSegment>> {
        std::vector<double> starts;
        std::vector<SavedTranscriptSegment> out;
        for (const auto& chunk : chunks) {
            starts.push_back(chunk.timestamp);
            SavedTranscriptSegment segment;
            segment.text = fmt::format("at {:.1f}", chunk.timestamp);
            segment.audio_start_time = chunk.timestamp;
            segment.audio_end_time = chunk.timestamp + double(chunk.data.size()) / chunk.sample_rate;
            segment.duration = segment.audio_end_time - segment.audio_start_time;
            out.push_back(std::move(segment));
        }
        transcriber->calls.push_back(std::move(starts));
        if (transcriber->fail_at == transcriber->calls.size() - 1) return make_error("ended here");
        return out;
    };
    return hooks;
}

Json read_json(const fs::path& path) {
    std::ifstream in(path);
    return Json::parse(in, nullptr, false);
}

class UntranscribedTail : public ::testing::Test {
protected:
    void SetUp() override {
        TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
        fs::create_directories(folder);
        ASSERT_EQ(
            std::system(("/usr/bin/ffmpeg -v error -f lavfi -i anullsrc=r=16000:cl=mono -t 700 -c:a aac '" +
                         (folder / "audio.mp4").string() + "'")
                            .c_str()),
            0);
        std::ofstream(folder / "metadata.json")
            << Json{{"status", "completed"}, {"untranscribed_from_seconds", kMarkSeconds}}.dump();
    }
    void TearDown() override { set_recording_hooks(default_recording_hooks()); }

    void run(const std::shared_ptr<Transcriber>& transcriber) {
        set_recording_hooks(scripted_hooks(transcriber));
        transcribe_untranscribed_audio(app, root.path(), "/usr/bin/ffmpeg");
    }
    std::vector<double> stored_starts() const {
        std::vector<double> starts;
        const Json file = read_json(folder / "transcripts.json");
        if (file.is_object())
            for (const auto& segment : file["segments"]) starts.push_back(segment["audio_start_time"]);
        return starts;
    }

    tavelo::testing::TempDir root{"tavelo-tail-"};
    fs::path folder = root.path() / "Meeting";
    core::Runtime runtime{2, 2};
    core::QueueMainLoop loop;
    core::AppHandle app{core::ShellMode::Headless, loop, runtime};
};

TEST_F(UntranscribedTail, EachPieceIsStoredAndMarkedBeforeTheNextIsReadAndACutRunGoesOnAfterIt) {
    // Cut short while the third piece is transcribed: the first two are stored, the mark past them.
    auto first = std::make_shared<Transcriber>();
    first->fail_at = 2;
    run(first);
    ASSERT_EQ(first->calls.size(), 3u) << "the tail was transcribed in one go";
    for (std::size_t call = 0; call < first->calls.size(); ++call) {
        SCOPED_TRACE(call);
        ASSERT_FALSE(first->calls[call].empty());
        EXPECT_GE(first->calls[call].front(), kMarkSeconds + kReadPieceSeconds * double(call));
        EXPECT_LT(first->calls[call].back(), kMarkSeconds + kReadPieceSeconds * double(call + 1));
    }
    const auto kept = stored_starts();
    EXPECT_EQ(kept.size(), first->calls[0].size() + first->calls[1].size());
    EXPECT_EQ(kept.back(), first->calls[1].back());
    const Json marked = read_json(folder / "metadata.json");
    ASSERT_TRUE(marked.contains("untranscribed_from_seconds")) << marked.dump();
    EXPECT_DOUBLE_EQ(marked["untranscribed_from_seconds"].get<double>(), kept.back() + 1.0);

    // The next launch transcribes only what follows the mark and stores each segment once, after those
    // kept.
    auto next = std::make_shared<Transcriber>();
    run(next);
    auto expected = kept;
    for (const auto& call : next->calls) expected.insert(expected.end(), call.begin(), call.end());
    const auto all = stored_starts();
    EXPECT_EQ(all, expected);
    ASSERT_GT(all.size(), kept.size() + 5);
    EXPECT_GT(all[kept.size()], kept.back() + 1.0);
    EXPECT_GT(all.back(), kMarkSeconds + 2 * kReadPieceSeconds + 60.0);
    const Json file = read_json(folder / "transcripts.json");
    EXPECT_EQ(file["segments"].back()["id"], fmt::format("seg_{}", all.size() - 1));
    EXPECT_FALSE(read_json(folder / "metadata.json").contains("untranscribed_from_seconds"));
}

}  // namespace
}  // namespace tavelo::recording
