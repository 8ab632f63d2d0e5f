// Mixing lanes, windows and the hand-off of segments and mixed windows, with a scripted segmenter.

#include "speech_pipeline/audio_pipeline.h"
#include "speech_pipeline/audio_pipeline_manager.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::speech_pipeline {
namespace {

using audio::AudioChunk;
using audio::AudioReceiver;
using audio::InputDeviceKind;
using audio::RecordingState;
using audio::unbounded_audio_channel;
using audio::recording_state::DeviceType;
// Checks how microphone and system audio are laid on one timeline, cut into equal windows, summed,
// and handed to a saver and a speech segmenter. The first tests drive the ring buffer and the
// mixer directly. The PipelineRun tests send chunks through a RecordingState to a manager and read
// the two receivers at its far end, one for segments and one for mixed windows. They stop the
// pipeline before they drain, because the last partial window and the flushed segments come out at
// the stop.
constexpr std::size_t kWindow = 28800;
// At 48 kHz a window lasts 600 ms and 9600 samples are 200 ms, the lag behind a full window at
// which a live lane no longer holds up the other.
constexpr std::size_t kStall = 9600;

// Records what it is fed; answers scripted segments per call, and on flush.
struct ScriptedSegmenter : SpeechSegmenter {
    // Shared by the test and the segmenter, so the record outlives the pipeline. The tests use it
    // without the mutex, and so must touch it only before the pipeline starts or after it has
    // stopped.
    struct Shared {
        std::mutex mutex;
        std::vector<float> fed;
        std::deque<std::vector<vad::SpeechSegment>> answers;
        std::vector<vad::SpeechSegment> on_flush;
        int flushes = 0;
    };
    explicit ScriptedSegmenter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Result<std::vector<vad::SpeechSegment>> process_audio(std::span<const float> samples) override {
        std::lock_guard lock(shared_->mutex);
        shared_->fed.insert(shared_->fed.end(), samples.begin(), samples.end());
        // Once the script is used up, or when there was none, each call finds no speech; the
        // samples are recorded all the same.
        if (shared_->answers.empty()) return std::vector<vad::SpeechSegment>{};
        auto next = std::move(shared_->answers.front());
        shared_->answers.pop_front();
        return next;
    }
    Result<std::vector<vad::SpeechSegment>> flush() override {
        std::lock_guard lock(shared_->mutex);
        ++shared_->flushes;
        // Hands the scripted segments over once. The pipeline flushes more than once around a
        // stop, and a later flush must not send them again.
        return std::exchange(shared_->on_flush, {});
    }
    std::shared_ptr<Shared> shared_;
};

// The factory holds the shared record by value and ignores both numbers it is called with, so a
// segmenter built from it writes to the record the test can see.
SpeechSegmenterFactory scripted(std::shared_ptr<ScriptedSegmenter::Shared> shared) {
    return [shared](std::uint32_t, std::uint32_t) -> Result<std::unique_ptr<SpeechSegmenter>> {
        return std::unique_ptr<SpeechSegmenter>(std::make_unique<ScriptedSegmenter>(shared));
    };
}

// Segment audio is at 16 kHz, 16 samples to the millisecond: 800 samples from 250 ms end at 300
// ms.
vad::SpeechSegment segment_of(std::size_t samples, double start_ms) {
    return vad::SpeechSegment{std::vector<float>(samples, 0.1f), start_ms, start_ms + samples / 16.0, 0.9f};
}

// The chunk number is 0 and the rate 48 kHz, the same rate the fixture starts the pipeline with.
AudioChunk chunk_of(DeviceType type, std::vector<float> data, double timestamp = 0) {
    return AudioChunk{std::move(data), timestamp, 0, 48000, type};
}

// Reads until the receiver has nothing more to give, so it belongs after the stop, when the last
// chunks have been sent.
std::vector<AudioChunk> drain(AudioReceiver& receiver) {
    std::vector<AudioChunk> out;
    while (auto chunk = receiver.receive()) out.push_back(std::move(*chunk));
    return out;
}

// 56 blocks of 512 are 28672 samples, 128 short of a window. The 57th makes 29184, and 384 stay in
// the lane after the window has left.
TEST(MixerRingBuffer, MicrophoneOnlyLeavesAWindowAfterThe57thChunk) {
    AudioMixerRingBuffer ring(kWindow, kStall, LaneState::Live, LaneState::Absent);
    const std::vector<float> block(512, 0.5f);
    int chunks = 0;
    std::optional<MixWindow> window;
    while (!window) {
        ring.add_samples(DeviceType::Microphone, block);
        ++chunks;
        window = ring.extract_window();
    }
    EXPECT_EQ(chunks, 57);
    EXPECT_EQ(ring.mic_len(), 384u);
    // An absent lane is not waited for and fills its half of the window with silence.
    EXPECT_EQ(window->system, std::vector<float>(kWindow, 0.0f));
}

TEST(MixerRingBuffer, LiveLanesWaitForEachOtherAndAStalledLaneIsPadded) {
    AudioMixerRingBuffer ring(kWindow, kStall, LaneState::Live, LaneState::Live);
    ring.add_samples(DeviceType::System, std::vector<float>(1000, 0.25f));
    ring.add_samples(DeviceType::Microphone, std::vector<float>(kWindow, 0.5f));
    EXPECT_FALSE(ring.extract_window()) << "a live lane 1000 samples in must not be cut short";
    // The system lane falls 200 ms behind a full window: it counts as stalled and is padded.
    ring.add_samples(DeviceType::Microphone, std::vector<float>(kStall, 0.5f));
    // The microphone now has 38400 samples, a window and the stall limit. The system lane gives
    // its 1000 samples and 27800 zeros, and the microphone keeps the 9600 beyond the window.
    auto window = ring.extract_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->system[999], 0.25f);
    EXPECT_EQ(window->system[1000], 0.0f);
    EXPECT_EQ(ring.system_len(), 0u);
    EXPECT_EQ(ring.mic_len(), kStall);
}

// Samples land where their chunk's start puts them on the timeline: a later start leaves silence, what
// comes for a time the lane already holds, or that has left in a window, is dropped.
TEST(MixerRingBuffer, PlacesSamplesWhereTheirStartPutsThem) {
    struct Case {
        const char* what;
        std::int64_t second_start;  // the first chunk holds 1000 samples of 0.5 from sample 0
        std::size_t lane_length;
        float at_1000, at_1499;
    } cases[] = {
        {"joined on", 1000, 2000, 0.25f, 0.25f},
        {"one sample off is still joined", 1001, 2000, 0.25f, 0.25f},
        {"a gap is silence", 1500, 2500, 0.0f, 0.0f},
        {"an overlap is dropped", 500, 1500, 0.25f, 0.25f},
        {"a chunk wholly before the lane's end is dropped", -5000, 1000, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioMixerRingBuffer ring(kWindow, kStall, LaneState::Live, LaneState::Live);
        ring.place_samples(DeviceType::Microphone, 0, std::vector<float>(1000, 0.5f));
        // In the overlap case this chunk covers samples 500 to 1499. The lane already holds the
        // first 500 of them, so only 1000 to 1499 are added and the length is 1500. With a start
        // of 1001 the one missing sample is not filled in, and the length is 2000 rather than
        // 2001.
        ring.place_samples(DeviceType::Microphone, c.second_start, std::vector<float>(1000, 0.25f));
        EXPECT_EQ(ring.mic_len(), c.lane_length);
        EXPECT_EQ(ring.lane_end(DeviceType::Microphone), std::int64_t(c.lane_length));
        // Neither lane holds a whole window and the system lane is empty, so the timeline is
        // carried to the window's end before one is taken.
        ring.extend_to(kWindow);
        const auto window = ring.extract_window();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->mic[999], 0.5f);
        EXPECT_EQ(window->mic[1000], c.at_1000);
        EXPECT_EQ(window->mic[1499], c.at_1499);
    }
}

// A lane handed over to a stream opened in another's place: the old stream's provisional audio waits out of
// the windows, and the new stream's first chunk cuts what the lane holds from its first sample on. A lane
// that goes quiet, or audio that comes without a handover, lets the provisional audio leave; what has left
// stays, and the new stream's audio for that time is dropped.
TEST(MixerRingBuffer, AStreamThatTakesTheLaneOverCutsTheProvisionalAudioAtItsFirstSample) {
    using audio::LaneHandover;
    // Three different levels, so a sample's value tells which audio it came from.
    constexpr float kKept = 0.1f, kOld = 0.5f, kNew = 0.25f;
    constexpr std::int64_t kW = kWindow;
    // What happens between the provisional audio and the takeover: nothing, a window taken with
    // the lane reported quiet, or ordinary audio added behind it.
    enum class Before : std::uint8_t { Nothing, LaneQuiet, KeptAudio };
    struct Row {
        const char* what;
        Before before;
        std::int64_t new_start;   // the new stream's first sample
        std::array<float, 4> at;  // the lane at kW - 2000, kW - 1000, kW, kW + 1000
    };
    const Row rows[] = {
        {"taken over inside the provisional audio", Before::Nothing, kW + 1000, {kOld, kOld, kOld, kNew}},
        {"taken over where the provisional audio begins",
         Before::Nothing,
         kW - 2000,
         {kNew, kNew, kNew, kNew}},
        {"a quiet lane lets it leave", Before::LaneQuiet, kW - 1000, {kOld, kOld, kNew, kNew}},
        {"audio without a handover lets it leave", Before::KeptAudio, kW - 1000, {kOld, kOld, kNew, kNew}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AudioMixerRingBuffer ring(kWindow, kStall, LaneState::Live, LaneState::Live);
        // Three windows of microphone audio are there from the start, so only the system lane
        // decides when a window can leave.
        ring.place_samples(DeviceType::Microphone, 0, std::vector<float>(3 * kWindow, 0.0f));
        ring.place_samples(DeviceType::System, 0, std::vector<float>(kWindow - 2000, kKept));
        // The provisional audio runs from sample 26800 to 32799, across the first window's end:
        // 2000 samples before it and 4000 after.
        ring.place_samples(DeviceType::System, kW - 2000, std::vector<float>(6000, kOld),
                           LaneHandover::Provisional);
        EXPECT_FALSE(ring.extract_window(true, false)) << "the provisional audio left before the cut";
        std::vector<float> system;
        if (row.before == Before::KeptAudio)
            ring.place_samples(DeviceType::System, kW + 4000, std::vector<float>(10, kKept));
        if (row.before != Before::Nothing) {
            // This window leaves before the takeover, with the last 2000 samples from the old
            // stream. Starting `system` with it keeps an index in that vector equal to a sample on
            // the timeline.
            const auto window = ring.extract_window(true, row.before == Before::LaneQuiet);
            ASSERT_TRUE(window);
            system = window->system;
        }
        // In the last two rows the new stream starts at 27800, but the window up to 28800 has
        // already left. Its first 1000 samples are dropped and it is heard from 28800 on. In the
        // first row it cuts the old audio at 29800.
        ring.place_samples(DeviceType::System, row.new_start, std::vector<float>(2 * kWindow, kNew),
                           LaneHandover::TakesOver);
        while (auto window = ring.extract_window(false, false))
            system.insert(system.end(), window->system.begin(), window->system.end());
        ASSERT_GE(system.size(), 2 * kWindow);
        // The last sample before the provisional audio: a takeover, even one at its very start,
        // leaves the earlier audio alone.
        EXPECT_EQ(system[kWindow - 2001], kKept);
        const std::int64_t points[] = {kW - 2000, kW - 1000, kW, kW + 1000};
        for (std::size_t i = 0; i < row.at.size(); ++i)
            EXPECT_EQ(system[std::size_t(points[i])], row.at[i]) << "at sample " << points[i];
    }
}

TEST(MixerRingBuffer, RemainderIsPaddedAndCountsOnlyRealAudio) {
    AudioMixerRingBuffer ring(kWindow, kStall, LaneState::Live, LaneState::Live);
    ring.add_samples(DeviceType::Microphone, std::vector<float>(14400, 0.5f));
    ring.add_samples(DeviceType::System, std::vector<float>(100, 0.5f));
    // The count follows the longer lane, 14400 against 100, while both are filled up to a whole
    // window. The second call finds nothing, so a remainder leaves once.
    auto window = ring.extract_remainder();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->audio_samples, 14400u);
    EXPECT_EQ(window->mic.size(), kWindow);
    EXPECT_FALSE(ring.extract_remainder());
}

TEST(ProfessionalAudioMixer, SumsAndClips) {
    const ProfessionalAudioMixer mixer;
    // 0.7 + 0.6 would be 1.3 and is held at 1.0. The sum in range is written as a float
    // expression, so it rounds the way the mixer's own addition does.
    struct Case {
        float mic, system, expected;
    } cases[] = {{0.7f, 0.6f, 1.0f}, {-0.7f, -0.6f, -1.0f}, {0.5f, 0.4f, 0.5f + 0.4f}, {0.0f, -0.3f, -0.3f}};
    for (const auto& c : cases) {
        auto out = mixer.mix_window(std::vector<float>{c.mic}, std::vector<float>{c.system});
        EXPECT_EQ(out, std::vector<float>{c.expected}) << c.mic << " + " << c.system;
    }
    // With lanes of unequal length the mix is as long as the longer one.
    EXPECT_EQ(mixer.mix_window(std::vector<float>{0.1f, 0.2f}, std::vector<float>{0.3f}).size(), 2u);
}

// Runs a manager with the scripted segmenter and keeps the receiving ends of both queues. A test
// may fill the script, or prepare the state itself, before it calls `start`.
class PipelineRun : public ::testing::Test {
protected:
    void start(PipelineDevices devices = {"Mic", InputDeviceKind::Wired, "Speakers",
                                          InputDeviceKind::Wired}) {
        // A state the test has already made is kept, with the chunks it has queued; a new one
        // would lose them.
        if (!state_) {
            state_ = RecordingState::create();
            state_->start_recording();
        }
        auto [segment_sender, segment_receiver] = speech_segment_queue();
        auto [saver_sender, saver_receiver] = unbounded_audio_channel();
        // Replaces the receivers of an earlier run, so each start in a looping test reads its own
        // output.
        segments_.emplace(std::move(segment_receiver));
        saved_.emplace(std::move(saver_receiver));
        ASSERT_TRUE(manager_.start(state_, std::move(segment_sender), 48000, std::move(saver_sender), devices,
                                   scripted(shared_)));
    }
    // The state stops first, then the manager flushes what is left. The receivers stay open for
    // the test to drain.
    void stop() {
        state_->stop_recording();
        ASSERT_TRUE(manager_.force_flush_and_stop());
    }
    std::shared_ptr<ScriptedSegmenter::Shared> shared_ = std::make_shared<ScriptedSegmenter::Shared>();
    std::shared_ptr<RecordingState> state_;
    AudioPipelineManager manager_;
    std::optional<AudioReceiver> segments_;
    std::optional<AudioReceiver> saved_;
};

TEST_F(PipelineRun, TwoLiveLanesWithDifferentBlockSizesMixWithoutGaps) {
    start();
    // Both lanes carry a constant; any zero in the mix would be a gap from cutting a lane short.
    constexpr std::size_t kTotal = 480 * 1024;  // about 10 s, a whole number of both blocks
    std::size_t mic_sent = 0, system_sent = 0;
    // Real time, two block sizes: whichever stream is behind delivers next.
    while (mic_sent < kTotal || system_sent < kTotal) {
        // The microphone also goes first on a tie. Neither stream gets more than one block ahead,
        // so neither lane should count as stalled.
        if (mic_sent <= system_sent) {
            ASSERT_TRUE(
                state_->send_audio_chunk(chunk_of(DeviceType::Microphone, std::vector<float>(480, 0.25f))));
            mic_sent += 480;
        } else {
            ASSERT_TRUE(
                state_->send_audio_chunk(chunk_of(DeviceType::System, std::vector<float>(1024, 0.5f))));
            system_sent += 1024;
        }
    }
    ASSERT_EQ(mic_sent, system_sent);
    stop();
    auto windows = drain(*saved_);
    std::size_t total = 0;
    for (const auto& w : windows) {
        // 0.25 + 0.5: a window cut while one lane was short would show 0.25 or 0.5 somewhere.
        for (float s : w.data) ASSERT_FLOAT_EQ(s, 0.75f);
        total += w.data.size();
    }
    // 491520 samples are 17 windows and 1920 more. The saver gets just those 1920 at the end,
    // while the segmenter gets them padded to an 18th whole window.
    EXPECT_EQ(total, kTotal);
    EXPECT_EQ(shared_->fed.size() % kWindow, 0u) << "the segmenter always gets whole windows";
}

TEST_F(PipelineRun, RemainderAtStopReachesSaverAndSegmenter) {
    start({"Mic", InputDeviceKind::Wired, std::string(kNoSystemAudioName), InputDeviceKind::Unknown});
    // Two windows and 300 ms.
    ASSERT_TRUE(state_->send_audio_chunk(
        chunk_of(DeviceType::Microphone, std::vector<float>(2 * kWindow + 14400, 0.5f), 1.5)));
    stop();
    auto windows = drain(*saved_);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[2].data.size(), 14400u) << "the final window is trimmed to the audio there was";
    // Two windows of 0.6 s come before it. The 1.5 given with the chunk plays no part in this
    // time.
    EXPECT_EQ(windows[2].timestamp, 1.2) << "a window carries its place on the timeline";
    EXPECT_EQ(shared_->fed.size(), 3 * kWindow);
    // The last real sample: the padding comes after the audio and not before it.
    EXPECT_EQ(shared_->fed[2 * kWindow + 14399], 0.5f);
    EXPECT_GE(shared_->flushes, 2) << "flush signal and end of input";
}

// A lane back after a minute away (the program stood still): the minute leaves as silent windows, and the
// recording's end, heard or not, is where the saved audio ends.
TEST_F(PipelineRun, AGapLongerThanALaneHoldsLeavesAsSilenceUpToTheEnd) {
    start({"Mic", InputDeviceKind::Wired, std::string(kNoSystemAudioName), InputDeviceKind::Unknown});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        state_->send_audio_chunk(chunk_of(DeviceType::Microphone, std::vector<float>(kWindow, 0.5f)), t0));
    // The first chunk's capture time is the timeline's zero, so this one begins at sample
    // 2,880,000, far beyond the 28800 that the first one filled.
    ASSERT_TRUE(state_->send_audio_chunk(chunk_of(DeviceType::Microphone, std::vector<float>(kWindow, 0.5f)),
                                         t0 + std::chrono::seconds(60)));
    state_->stop_recording();
    // The audio ends at 60.6 s and the recording at 61.5 s, so 0.9 s of silence must follow. The
    // total is 2,952,000 samples.
    ASSERT_TRUE(manager_.force_flush_and_stop(61.5));
    std::vector<float> saved;
    for (const auto& w : drain(*saved_)) saved.insert(saved.end(), w.data.begin(), w.data.end());
    ASSERT_EQ(saved.size(), std::size_t(61.5 * 48000));
    EXPECT_EQ(saved[kWindow - 1], 0.5f);
    EXPECT_EQ(saved[kWindow], 0.0f);
    EXPECT_EQ(saved[60 * 48000 - 1], 0.0f);
    EXPECT_EQ(saved[60 * 48000], 0.5f);
    EXPECT_EQ(saved[60 * 48000 + kWindow], 0.0f);
}

// The program stood still: each lane brings what the server kept for it at once, then jumps to the
// present. Whichever lane jumps first, only that lane is filled with the gap's silence: what the other lane
// kept and brings afterwards lands where it was captured, and a gap longer than a lane's room still leaves
// every second of the recording. Lanes of 0.25 and 0.5, by 100 ms blocks, all queued before the pipeline
// reads them.
TEST_F(PipelineRun, AfterALongStallEachLanesKeptAudioKeepsItsPlace) {
    using Clock = std::chrono::steady_clock;
    struct Run {
        DeviceType lane;
        double from, to;  // seconds of capture
    };
    // The arrivals are in the order they are queued, which is not the order of capture. The three
    // times after them say what the finished recording must hold.
    struct Case {
        const char* what;
        std::vector<Run> arrivals;       // after both lanes' first 5 s
        double mic_until, system_until;  // each lane's audio before the gap
        double back_at;                  // both lanes from here for 1 s, the recording's end
    } cases[] = {
        {"the microphone jumps while the system lane's 17 s are on their way",
         {{DeviceType::Microphone, 5, 11},
          {DeviceType::Microphone, 30, 31},
          {DeviceType::System, 5, 22},
          {DeviceType::System, 30, 31}},
         11,
         22,
         30},
        {"the system lane jumps while the microphone's 6 s are on their way",
         {{DeviceType::System, 5, 22},
          {DeviceType::System, 30, 31},
          {DeviceType::Microphone, 5, 11},
          {DeviceType::Microphone, 30, 31}},
         11,
         22,
         30},
        {"the microphone jumps 30 s, all a lane holds, while the system lane's 22 s are on their way",
         {{DeviceType::Microphone, 5, 16},
          {DeviceType::Microphone, 35, 36},
          {DeviceType::System, 5, 27},
          {DeviceType::System, 35, 36}},
         16,
         27,
         35},
        {"both lanes jump a minute, longer than a lane holds, with nothing kept",
         {{DeviceType::Microphone, 65, 66}, {DeviceType::System, 65, 66}},
         5,
         5,
         65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state_ = RecordingState::create();
        state_->start_recording();
        // Opens the queue before the pipeline runs, so that all chunks wait in it in a fixed order
        // and no thread timing can change the outcome.
        manager_.open_input(state_);
        const auto t0 = Clock::now();
        auto send = [&](DeviceType lane, double from, double to) {
            // Adding 0.5 rounds to the nearest tenth. Without it, a product a hair under a whole
            // number would lose a block.
            for (int tenth = int(from * 10 + 0.5); tenth < int(to * 10 + 0.5); ++tenth) {
                // 0.25, 0.5 and their sum are exact in a float and all different, so the check
                // below can compare for equality and tell which lane is missing.
                const float value = lane == DeviceType::Microphone ? 0.25f : 0.5f;
                const auto at = t0 + std::chrono::milliseconds(100 * tenth);
                ASSERT_TRUE(state_->send_audio_chunk(chunk_of(lane, std::vector<float>(4800, value)), at));
            }
        };
        for (int tenth = 0; tenth < 50; ++tenth) {
            send(DeviceType::Microphone, tenth / 10.0, (tenth + 1) / 10.0);
            send(DeviceType::System, tenth / 10.0, (tenth + 1) / 10.0);
        }
        for (const auto& run : c.arrivals) send(run.lane, run.from, run.to);
        // Only now does the pipeline begin to read. `start` finds the state made above and keeps
        // it.
        start();
        state_->stop_recording();
        const double end = c.back_at + 1;
        ASSERT_TRUE(manager_.force_flush_and_stop(end));
        std::vector<float> saved;
        for (const auto& w : drain(*saved_)) saved.insert(saved.end(), w.data.begin(), w.data.end());
        ASSERT_EQ(saved.size(), std::size_t(end * 48000));
        std::string wrong;
        for (int tenth = 0; tenth < int(end * 10); ++tenth) {
            const double t = tenth / 10.0;
            // In the first case, 15 s must hold 0.5 from the system lane alone, 25 s silence, and
            // 30.5 s both lanes at 0.75.
            const bool mic = t < c.mic_until || t >= c.back_at, system = t < c.system_until || t >= c.back_at;
            const float expected = (mic ? 0.25f : 0.0f) + (system ? 0.5f : 0.0f);
            // Looks at the middle sample of each 100 ms block. Misplaced blocks are gathered into
            // one text, so a failure shows the whole pattern and not just the first.
            if (saved[std::size_t(tenth) * 4800 + 2400] != expected)
                wrong += fmt::format(" {:.1f}s:{}", t, saved[std::size_t(tenth) * 4800 + 2400]);
        }
        EXPECT_EQ(wrong, "") << "100 ms blocks not where they were captured";
        // The fixture's record is shared by all the cases and would otherwise grow with each one.
        shared_->fed.clear();
    }
}

TEST_F(PipelineRun, SegmentsShorterThan800SamplesAreDroppedOthersNumberedInOrder) {
    // One answer per window fed. 800 samples, 50 ms at 16 kHz, is the shortest segment that is
    // passed on.
    shared_->answers.push_back({segment_of(799, 100), segment_of(800, 250)});
    shared_->answers.push_back({segment_of(1600, 900)});
    shared_->on_flush = {segment_of(900, 1500), segment_of(10, 1700)};
    start({"Mic", InputDeviceKind::Wired, std::string(kNoSystemAudioName), InputDeviceKind::Unknown});
    ASSERT_TRUE(
        state_->send_audio_chunk(chunk_of(DeviceType::Microphone, std::vector<float>(2 * kWindow, 0.1f))));
    stop();
    auto sent = drain(*segments_);
    ASSERT_EQ(sent.size(), 3u);
    const double starts[] = {0.25, 0.9, 1.5};
    const std::size_t sizes[] = {800, 1600, 900};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Numbers are given only to segments that are sent: the dropped one of 799 samples comes
        // first and leaves no gap.
        EXPECT_EQ(sent[i].chunk_id, i);
        EXPECT_EQ(sent[i].sample_rate, 16000u);
        // The segmenter speaks in milliseconds and the chunks in seconds, so 250 becomes 0.25.
        EXPECT_EQ(sent[i].timestamp, starts[i]);
        EXPECT_EQ(sent[i].data.size(), sizes[i]);
        EXPECT_EQ(sent[i].device_type, DeviceType::Microphone);
    }
    auto windows = drain(*saved_);
    ASSERT_EQ(windows.size(), 2u);
    // One of the first window's two segments was sent before that window went to the saver, so it
    // carries 1. The next segment makes it 2.
    EXPECT_EQ(windows[0].chunk_id, 1u) << "saver chunks carry the segments sent so far";
    EXPECT_EQ(windows[1].chunk_id, 2u);
}

TEST_F(PipelineRun, FlushSignalRangeBoundary) {
    start({"Mic", InputDeviceKind::Wired, std::string(kNoSystemAudioName), InputDeviceKind::Unknown});
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The highest chunk numbers are kept for flush signals, and max - 10 is one of them. The
    // samples it carries must not reach the mix.
    AudioChunk signal{std::vector<float>(kWindow, 0.2f), 0, kMax - 10, 16000, DeviceType::Microphone};
    AudioChunk audio{std::vector<float>(kWindow, 0.3f), 0, kMax - 11, 48000, DeviceType::Microphone};
    ASSERT_TRUE(state_->send_audio_chunk(std::move(signal)));
    ASSERT_TRUE(state_->send_audio_chunk(std::move(audio)));
    stop();
    auto windows = drain(*saved_);
    ASSERT_EQ(windows.size(), 1u) << "only the chunk numbered max - 11 is audio";
    // 0.3 comes from the second chunk; 0.2 here would mean that the signal had been taken for
    // audio.
    EXPECT_EQ(windows[0].data[0], 0.3f);
}

// A manager that was never started can be stopped, and reports success.
TEST(PipelineManager, FlushAndStopWithClosedInputStillWaits) {
    AudioPipelineManager manager;
    EXPECT_TRUE(manager.force_flush_and_stop());
}

// The segmenter is made during the start, so its failure comes back from `start` itself, with the
// factory's own words set inside a longer message.
TEST(PipelineManager, SegmenterFailureRefusesTheStart) {
    AudioPipelineManager manager;
    auto state = RecordingState::create();
    auto [sender, receiver] = speech_segment_queue();
    auto failing = [](std::uint32_t, std::uint32_t) -> Result<std::unique_ptr<SpeechSegmenter>> {
        return make_error("no model");
    };
    // No saver is given here: that sender is optional.
    auto started = manager.start(state, sender, 48000, std::nullopt, {}, failing);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "VAD processor creation failed: no model. Ensure ONNX Runtime is available.");
}

}  // namespace
}  // namespace tavelo::speech_pipeline
