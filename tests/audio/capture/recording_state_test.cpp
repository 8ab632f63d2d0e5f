// The recording state: pause accounting, the one way chunks enter the pipeline, the error policy.

#include "audio/recording_state.h"
#include "audio/audio_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;

AudioChunk chunk_of(std::uint64_t id, std::size_t samples = 4) {
    AudioChunk chunk;
    chunk.data.assign(samples, 0.25f);
    chunk.chunk_id = id;
    chunk.sample_rate = 48000;
    return chunk;
}

TEST(RecordingStateTest, PauseAndResumeRefuseOutOfOrderCallsAndAccountForPauses) {
    auto state = RecordingState::create();
    EXPECT_FALSE(state->get_recording_duration());
    EXPECT_FALSE(state->get_active_recording_duration());
    auto paused = state->pause_recording();
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error(), "Cannot pause when not recording");
    EXPECT_EQ(state->resume_recording().error(), "Cannot resume when not recording");

    state->start_recording();
    EXPECT_EQ(state->resume_recording().error(), "Recording is not paused");
    ASSERT_TRUE(state->pause_recording());
    EXPECT_EQ(state->pause_recording().error(), "Recording is already paused");
    std::this_thread::sleep_for(200ms);
    const double active_while_paused = *state->get_active_recording_duration();
    EXPECT_GE(*state->get_current_pause_duration(), 0.2);
    std::this_thread::sleep_for(50ms);
    // Paused time does not count as active time.
    EXPECT_NEAR(*state->get_active_recording_duration(), active_while_paused, 0.02);
    ASSERT_TRUE(state->resume_recording());
    EXPECT_FALSE(state->get_current_pause_duration());
    EXPECT_GE(state->get_total_pause_duration(), 0.25);

    // A stop keeps the start time; cleanup forgets it.
    state->stop_recording();
    EXPECT_TRUE(state->get_recording_duration());
    EXPECT_GE(state->get_total_pause_duration(), 0.25);
    state->cleanup();
    EXPECT_FALSE(state->get_recording_duration());
    EXPECT_EQ(state->get_total_pause_duration(), 0.0);
}

TEST(RecordingStateTest, ChunksEnterThePipelineOnlyThroughALiveSender) {
    auto state = RecordingState::create();
    state->start_recording();
    auto refused = state->send_audio_chunk(chunk_of(0));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Audio pipeline not ready - no sender available");

    auto [sender, receiver] = unbounded_audio_channel();
    state->set_audio_sender(std::move(sender));
    ASSERT_TRUE(state->send_audio_chunk(chunk_of(7, 24000)));
    ASSERT_TRUE(state->pause_recording());
    ASSERT_TRUE(state->send_audio_chunk(chunk_of(8, 24000)));  // discarded, not counted
    ASSERT_TRUE(state->resume_recording());
    EXPECT_EQ(state->get_stats().chunks_processed, 1u);
    EXPECT_TRUE(state->get_stats().last_chunk_time);
    // The recording's own time is the audio the pipeline got, at its rate, on the longer lane.
    EXPECT_DOUBLE_EQ(state->recorded_seconds(), 0.5);
    auto system = chunk_of(10, 12000);
    system.device_type = recording_state::DeviceType::System;
    ASSERT_TRUE(state->send_audio_chunk(system));
    EXPECT_DOUBLE_EQ(state->recorded_seconds(), 0.5);
    system.data.assign(60000, 0.25f);
    ASSERT_TRUE(state->send_audio_chunk(system));
    EXPECT_DOUBLE_EQ(state->recorded_seconds(), 1.5);

    AudioChunk got;
    ASSERT_EQ(receiver.receive_for(got, 0ms), AudioReceiver::Status::Received);
    EXPECT_EQ(got.chunk_id, 7u);
    ASSERT_EQ(receiver.receive_for(got, 0ms), AudioReceiver::Status::Received);
    ASSERT_EQ(receiver.receive_for(got, 0ms), AudioReceiver::Status::Received);
    EXPECT_EQ(receiver.receive_for(got, 0ms), AudioReceiver::Status::Empty);

    // The stop drops the state's sender: the channel ends for its receiver, and sends are refused.
    state->stop_recording();
    EXPECT_EQ(receiver.receive_for(got, 0ms), AudioReceiver::Status::Closed);
    EXPECT_EQ(state->send_audio_chunk(chunk_of(9)).error(), "Audio pipeline not ready - no sender available");
}

// A pause of 2 s through blocks of 10 ms whose samples count their capture: whatever the order in which the
// blocks and the pause's two calls arrive, nothing captured in the pause reaches the pipeline and
// everything else lands at its capture time less the pauses before it, to the sample.
TEST(RecordingStateTest, APauseCutsWhatWasCapturedInItWhenEverItArrives) {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kRate = 48000, kBlock = 480, kTotal = 5 * kRate;
    constexpr std::size_t kPauseAt = 72240;  // 1.505 s: inside a block
    constexpr std::size_t kPauseLength = 2 * kRate;
    constexpr std::size_t kResumeAt = kPauseAt + kPauseLength;
    const auto at = [start = Clock::now()](std::size_t sample) {
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(double(sample) / kRate));
    };
    struct Case {
        const char* what;
        std::chrono::milliseconds late;  // every block arrives this long after its capture
        std::size_t held_from = 0;       // and the blocks from this sample, 300 ms, only after the resume
    } cases[] = {
        {"each block as it is captured", 0ms},
        {"every block 70 ms late", 70ms},
        {"300 ms before the pause held by the capture clock until after it", 10ms, kPauseAt - 14400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = RecordingState::create();
        auto [sender, receiver] = unbounded_audio_channel();
        state->set_audio_sender(std::move(sender));
        state->start_recording();
        // What arrives when: blocks (by their first sample) and the two calls (kPauseAt and kResumeAt).
        std::vector<std::pair<Clock::time_point, std::size_t>> arrivals;
        for (std::size_t first = 0; first < kTotal; first += kBlock) {
            auto arrival = at(first + kBlock) + c.late;
            if (c.held_from && first >= c.held_from && first < c.held_from + 14400)
                arrival = at(kResumeAt) + 1ms;
            arrivals.emplace_back(arrival, first);
        }
        arrivals.emplace_back(at(kPauseAt), kTotal);
        arrivals.emplace_back(at(kResumeAt), kTotal + 1);
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [when, what] : arrivals) {
            if (what == kTotal) {
                ASSERT_TRUE(state->pause_recording(at(kPauseAt)));
            } else if (what == kTotal + 1) {
                ASSERT_TRUE(state->resume_recording(at(kResumeAt)));
            } else {
                AudioChunk block = chunk_of(what, kBlock);
                for (std::size_t i = 0; i < kBlock; ++i) block.data[i] = float(what + i + 1);
                ASSERT_TRUE(state->send_audio_chunk(std::move(block), at(what)));
            }
        }
        // Each captured sample: where it landed on the timeline, if it did.
        std::vector<std::int64_t> place(kTotal, -1);
        AudioChunk got;
        while (receiver.receive_for(got, 0ms) == AudioReceiver::Status::Received) {
            const auto first = std::llround(got.timestamp * kRate);
            for (std::size_t i = 0; i < got.data.size(); ++i) {
                const auto captured = std::size_t(got.data[i]) - 1;
                ASSERT_EQ(place[captured], -1) << "sample " << captured << " sent twice";
                place[captured] = first + std::int64_t(i);
            }
        }
        std::size_t wrong = 0, paused_kept = 0;
        for (std::size_t i = 0; i < kTotal; ++i) {
            if (i >= kPauseAt && i < kResumeAt) {
                paused_kept += place[i] != -1;
                continue;
            }
            const auto expected = std::int64_t(i < kPauseAt ? i : i - kPauseLength);
            if (std::abs(place[i] - expected) > 1) ++wrong;
        }
        EXPECT_NEAR(state->pause_place_seconds(), double(kPauseAt) / kRate, 1e-6) << "the pause's place";
        EXPECT_EQ(paused_kept, 0u) << "samples of the pause reached the pipeline";
        EXPECT_EQ(wrong, 0u) << "samples outside the pause lost or misplaced";
    }
}

// Two lanes open one after the other and their first blocks arrive in any order: the timeline starts at
// the earliest first sample of the lanes it waits for, so a lane captured earlier but delivered later keeps
// its front; a lane that never delivers holds the other at most a second, or until the stop.
TEST(RecordingStateTest, TheTimelineStartsAtTheEarliestFirstBlockOfTheLanesItWaitsFor) {
    using Clock = std::chrono::steady_clock;
    using recording_state::DeviceType;
    const auto t0 = Clock::now();
    const auto block = [](DeviceType lane) {
        auto chunk = chunk_of(0, 480);
        chunk.device_type = lane;
        return chunk;
    };
    enum class Then { Nothing, WaitASecond, OnlyTheMicrophoneOpened, Stop };
    struct Case {
        const char* what;
        std::vector<std::pair<DeviceType, Clock::duration>> sent;  // each block's lane and capture
        Then then;
        std::vector<double> placed;  // where the blocks land, in order of arrival
    } cases[] = {
        {"the system lane's block arrives first, captured half a second after the microphone's",
         {{DeviceType::System, 500ms}, {DeviceType::Microphone, 0ms}},
         Then::Nothing,
         {0.5, 0.0}},
        {"both lanes, the earlier one first",
         {{DeviceType::Microphone, 0ms}, {DeviceType::System, 20ms}},
         Then::Nothing,
         {0.0, 0.02}},
        {"the microphone never delivers: a second later the system lane goes on alone",
         {{DeviceType::System, 0ms}},
         Then::WaitASecond,
         {0.0, 1.1}},
        {"the system lane did not open",
         {{DeviceType::Microphone, 0ms}},
         Then::OnlyTheMicrophoneOpened,
         {0.0}},
        {"the system lane never delivers before the stop",
         {{DeviceType::Microphone, 0ms}},
         Then::Stop,
         {0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = RecordingState::create();
        auto [sender, receiver] = unbounded_audio_channel();
        state->start_recording();
        state->set_audio_sender(std::move(sender));
        state->await_first_blocks_of(true, true);
        for (const auto& [lane, captured] : c.sent)
            ASSERT_TRUE(state->send_audio_chunk(block(lane), t0 + captured));
        AudioChunk got;
        if (c.then == Then::WaitASecond) {
            EXPECT_EQ(receiver.receive_for(got, 0ms), AudioReceiver::Status::Empty) << "sent before the wait";
            std::this_thread::sleep_for(1050ms);
            ASSERT_TRUE(state->send_audio_chunk(block(DeviceType::System), t0 + 1100ms));
        } else if (c.then == Then::OnlyTheMicrophoneOpened) {
            state->await_first_blocks_of(true, false);
        } else if (c.then == Then::Stop) {
            state->stop_recording();
        }
        std::vector<double> placed;
        while (receiver.receive_for(got, 0ms) == AudioReceiver::Status::Received)
            placed.push_back(got.timestamp);
        ASSERT_EQ(placed.size(), c.placed.size());
        for (std::size_t i = 0; i < placed.size(); ++i)
            EXPECT_NEAR(placed[i], c.placed[i], 1e-6) << "block " << i;
        EXPECT_TRUE(state->wait_for_first_block(0ms));
    }
}

// After the stop the recording's own time is its length, which the stop's flush gives the file, even when
// the lanes fell silent long before (the sound server went away).
TEST(RecordingStateTest, AfterTheStopTheRecordedTimeIsTheRecordingsLength) {
    auto state = RecordingState::create();
    auto [sender, receiver] = unbounded_audio_channel();
    state->set_audio_sender(std::move(sender));
    state->start_recording();
    ASSERT_TRUE(state->send_audio_chunk(chunk_of(0, 48000), std::chrono::steady_clock::now() - 3s));
    EXPECT_DOUBLE_EQ(state->recorded_seconds(), 1.0) << "while recording: the audio the pipeline got";
    state->stop_recording();
    EXPECT_GE(state->recorded_seconds(), 3.0);
    EXPECT_DOUBLE_EQ(state->recorded_seconds(), *state->get_active_recording_duration());
}

TEST(RecordingStateTest, ASendToAChannelWithoutReceiverFails) {
    auto state = RecordingState::create();
    state->start_recording();
    {
        auto [sender, receiver] = unbounded_audio_channel();
        state->set_audio_sender(std::move(sender));
    }
    EXPECT_EQ(state->send_audio_chunk(chunk_of(0)).error(), "Failed to send audio chunk");
    EXPECT_EQ(state->get_stats().chunks_processed, 0u);
}

TEST(RecordingStateTest, TheChannelEndsOnlyAfterTheLastSenderAndTheQueueDrains) {
    auto [sender, receiver] = unbounded_audio_channel();
    auto kept = sender;  // the pipeline manager keeps one for the flush signals
    ASSERT_TRUE(sender.send(chunk_of(1)));
    { auto gone = std::move(sender); }
    AudioChunk got;
    EXPECT_EQ(receiver.receive_for(got, 0ms), AudioReceiver::Status::Received);
    EXPECT_EQ(receiver.receive_for(got, 0ms), AudioReceiver::Status::Empty);
    ASSERT_TRUE(kept.send(chunk_of(2)));
    { auto gone = std::move(kept); }
    EXPECT_EQ(receiver.receive()->chunk_id, 2u);
    EXPECT_FALSE(receiver.receive());
}

TEST(RecordingStateTest, TheElevenLargestChunkNumbersAreFlushSignals) {
    EXPECT_TRUE(is_flush_signal(chunk_of(kFlushSignalChunkId)));
    EXPECT_EQ(flush_signal_number(chunk_of(kFlushSignalChunkId - 2)), 2u);
    EXPECT_TRUE(is_flush_signal(chunk_of(kFlushSignalChunkId - 10)));
    EXPECT_FALSE(is_flush_signal(chunk_of(kFlushSignalChunkId - 11)));
}

// Each case: the errors reported in order, then whether the recording still runs after each one.
TEST(RecordingStateTest, ErrorPolicyStopsAtTheFirstFatalTheTenthRecoverableAndTheFifteenthOfAnyKind) {
    using E = AudioError;
    struct Case {
        const char* name;
        std::vector<E> errors;
        std::vector<bool> running_after;  // true: still recording (a fresh sender stays installed)
        bool fatal;
    };
    const std::vector<E> nine(9, E::StreamFailed);
    auto with = [&](std::vector<E> tail) {
        auto all = nine;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    auto flags = [](std::size_t running, std::size_t stopped) {
        std::vector<bool> f(running, true);
        f.insert(f.end(), stopped, false);
        return f;
    };
    const std::vector<Case> cases = {
        {"nine recoverable", nine, flags(9, 0), false},
        {"the tenth and the eleventh stop", with({E::BufferOverflow, E::DeviceDisconnected}), flags(9, 2),
         false},
        {"permission denied", {E::PermissionDenied}, flags(0, 1), true},
        {"nine then six fatal",
         with({E::ChannelClosed, E::ChannelClosed, E::ChannelClosed, E::ChannelClosed, E::ChannelClosed,
               E::SampleRateUnsupported}),
         flags(9, 6), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = RecordingState::create();
        std::vector<E> seen;
        state->set_error_callback([&](const AudioError& e, auto) { seen.push_back(e); });
        state->start_recording();
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            // Re-arm the sender each time, so a repeated stop shows as a dropped sender again.
            auto [sender, receiver] = unbounded_audio_channel();
            state->set_audio_sender(std::move(sender));
            state->report_error(c.errors[i]);
            const bool sender_kept = state->send_audio_chunk(chunk_of(i)).ok();
            EXPECT_EQ(sender_kept, c.running_after[i]) << "after error " << i + 1;
            EXPECT_EQ(state->is_recording(), c.running_after[i]);
        }
        EXPECT_EQ(seen, c.errors);
        EXPECT_EQ(state->error_count(), c.errors.size());
        EXPECT_EQ(state->has_fatal_error(), c.fatal);
        EXPECT_EQ(state->last_error(), c.errors.back());
    }
}

}  // namespace
}  // namespace tavelo::audio
