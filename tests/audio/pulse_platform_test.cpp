// Against the test peers' PulseAudio: a "Speakers" null sink (default output) and a "VirtualMic" source
// remapped from the "micsink" null sink (default input). Skipped without TAVELO_PEERS_ENV.

#include "audio/platform/pulse_platform.h"
#include "audio/capture/output_monitor_capture.h"
#include "audio/device_discovery.h"
#include "audio/device_fallback.h"
#include "audio/device_monitor.h"
#include "audio_test_support.h"
#include "core/runtime.h"
#include "tests/support/needed_programs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using tavelo::core::Runtime;
using tavelo::util::Error;

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using configuration::DeviceDirection;
using testing::run_command;
using testing::sound_server;
using testing::VirtualMicPlug;

class PulsePeersTest : public ::testing::Test {
protected:
    // Without the peers' environment the test ends here and `platform` stays null, so a test body
    // can use it without checking.
    void SetUp() override {
        if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
        platform = std::make_shared<PulsePlatform>();
    }
    std::shared_ptr<PulsePlatform> platform;
};

TEST_F(PulsePeersTest, ListsThePeerDevicesAndPicksThemAsDefaults) {
    auto listed = list_audio_devices(*platform);
    ASSERT_TRUE(listed) << listed.error();
    // Matches on name and direction together, so an output that carries an input's name would not
    // do.
    auto has = [&](const std::string& name, DeviceDirection type) {
        return std::find(listed->begin(), listed->end(), AudioDevice{name, type}) != listed->end();
    };
    EXPECT_TRUE(has("VirtualMic", DeviceDirection::Input));
    EXPECT_TRUE(has("MicFeed", DeviceDirection::Output));
    ASSERT_FALSE(listed->empty());
    EXPECT_EQ(listed->back(),
              (AudioDevice{"Speakers", DeviceDirection::Output}));  // held back, then added last
    // PulseAudio gives every sink a monitor source, described as "Monitor of" the sink. These must
    // not be offered as microphones.
    for (const auto& d : *listed) EXPECT_EQ(d.name.find("Monitor of"), std::string::npos) << d.name;

    // Each half of the pair is optional, so it is asserted before it is dereferenced.
    auto pair = get_safe_recording_devices_macos(*platform);
    ASSERT_TRUE(pair) << pair.error();
    ASSERT_TRUE(pair->microphone);
    EXPECT_EQ(*pair->microphone, (AudioDevice{"VirtualMic", DeviceDirection::Input}));
    ASSERT_TRUE(pair->system);
    EXPECT_EQ(*pair->system, (AudioDevice{"Speakers", DeviceDirection::Output}));

    auto config = get_device_and_config(*platform, {"VirtualMic", DeviceDirection::Input});
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->config.sample_rate_hz, 48000u);
}

// Records the output's monitor without a break and marks where playing starts and ends in the
// samples. The loudness of the three stretches then shows that the speech was captured, and that
// silence stays silent on both sides of it.
TEST_F(PulsePeersTest, SpeechPlayedIntoTheSpeakersIsCapturedAsSystemAudio) {
    tavelo::testing::TempDir dir;
    const auto wav = (dir.path() / "speech.wav").string();
    ASSERT_EQ(
        run_command("espeak-ng -w '" + wav + "' 'Hello, this is a meeting about the quarterly numbers.'"), 0);

    auto capture = CoreAudioCapture::create(platform);
    ASSERT_TRUE(capture) << capture.error();
    auto started = CoreAudioCapture::stream(std::move(capture).value());
    ASSERT_TRUE(started) << started.error();
    auto stream = std::move(started).value();
    const std::size_t rate = stream->sample_rate();
    ASSERT_EQ(rate, 48000u);

    // Reads for a span of time, not for a number of samples, and keeps only the `count` samples
    // that the read filled, as the rest of the buffer is left from earlier reads. An assertion in
    // here leaves only the lambda, not the test.
    std::vector<float> samples, buffer(4096);
    auto read_for = [&](std::chrono::milliseconds span) {
        auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            auto r = stream->read(buffer, 50ms);
            ASSERT_FALSE(r.ended) << stream->error();
            samples.insert(samples.end(), buffer.begin(), buffer.begin() + r.count);
        }
    };
    // Null sinks take up to about 2 s before the first data.
    for (int i = 0; i < 60 && samples.empty(); ++i) read_for(100ms);
    // The loop above gives up after 60 reads of 100 ms, about 6 s, well over the usual wait for a
    // null sink.
    ASSERT_FALSE(samples.empty()) << "no data from the speakers' monitor";
    read_for(300ms);
    // The 300 ms just read add to the silent stretch that `before` is measured on. Everything from
    // this index on counts as played.
    const std::size_t speech_start = samples.size();

    // The command blocks until paplay has finished, so it runs on its own thread while this one
    // goes on reading. The atomic flag ends the reading loop.
    std::atomic<bool> played{false};
    std::thread player([&] {
        EXPECT_EQ(run_command("paplay -d speakers '" + wav + "'"), 0);
        played = true;
    });
    bool saw_player = false;
    while (!played) {
        read_for(100ms);
        // paplay is listed as playing only while its stream is open, so the processes are asked
        // for again on each pass until it is seen. This process is left out, since it must not
        // count as the player.
        if (!saw_player) {
            auto processes = platform->list_processes();
            ASSERT_TRUE(processes) << processes.error();
            for (const auto& p : *processes)
                saw_player = saw_player || (p.running_output && !p.is_own_process);
        }
    }
    player.join();
    const std::size_t speech_end = samples.size();
    read_for(1500ms);

    const double before = testing::rms(samples, 0, speech_start);
    const double during = testing::rms(samples, speech_start, speech_end);
    // The first 24000 samples after the end (half of 48000) are left out, so the last of the
    // speech, still on its way when paplay exited, does not count as sound after it. The 1.5 s
    // read above leaves enough beyond them to measure.
    const double after = testing::rms(samples, speech_end + rate / 2, samples.size());
    // The limits lie a factor of ten apart, so a faint noise floor cannot pass for speech.
    EXPECT_LT(before, 0.001);
    EXPECT_GT(during, 0.01);
    EXPECT_LT(after, 0.001);
    EXPECT_TRUE(saw_player) << "paplay not listed as a process playing audio";
}

TEST_F(PulsePeersTest, UnloadingTheMicrophoneIsReportedAndItsReturnToo) {
    // A stream on the microphone ends with an error instead of moving to another source.
    auto mic = platform->default_input_device();
    // Two checks in one: that the call succeeded, and that there is a default input at all.
    ASSERT_TRUE(mic && *mic);
    std::atomic<bool> stream_failed{false};
    std::string stream_error;
    CaptureRequest request;
    request.device_uid = (*mic)->uid;
    CaptureCallbacks callbacks;
    callbacks.on_error = [&](const Error& error) {
        // The text is written before the atomic flag is set, so whoever sees the flag as true also
        // sees the whole text. Swapping these two lines would lose that.
        stream_error = error.message;
        stream_failed = true;
    };
    auto stream = platform->open_capture(request, std::move(callbacks));
    ASSERT_TRUE(stream) << stream.error();

    std::atomic<int> list_changes{0};
    auto subscription = platform->subscribe([&](PlatformNotification n) {
        if (n == PlatformNotification::DeviceListChanged) ++list_changes;
    });

    Runtime runtime(2, 1);
    auto [monitor, receiver] = AudioDeviceMonitor::create(platform, runtime);
    auto device = std::make_shared<const AudioDevice>(AudioDevice{"VirtualMic", DeviceDirection::Input});
    // The null second device means that only the microphone is watched.
    ASSERT_TRUE(monitor->start_monitoring(device, nullptr));
    // Takes events until one of the wanted kind comes, and throws away the others on the way. The
    // waits must therefore follow the order in which the events are expected; events after the
    // match stay queued for the next wait.
    auto wait_for = [&](DeviceEvent::Kind kind, std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            while (auto event = receiver.try_recv())
                if (event->kind == kind) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    // Makes sure the monitor has reported on the devices while the microphone is still plugged in,
    // so that its removal below is a change from a known state.
    ASSERT_TRUE(wait_for(DeviceEvent::Kind::DeviceListChanged, 4s));

    VirtualMicPlug mic_plug;
    ASSERT_TRUE(mic_plug.unplug());
    // At most one 5 s wait and one 2 s wait, plus a little slack.
    EXPECT_TRUE(wait_for(DeviceEvent::Kind::DeviceDisconnected, 8s));
    EXPECT_TRUE(stream_failed.load());
    EXPECT_GT(list_changes.load(), 0);  // the platform's own notification of the removal
    // Read only after the wait and the check of the flag, by which time the callback has stored
    // its text.
    EXPECT_NE(stream_error.find("device is no longer available"), std::string::npos) << stream_error;

    // The same monitor and the same watched device serve for the return: no second start is needed
    // for it to be noticed.
    ASSERT_TRUE(mic_plug.plug_back());
    EXPECT_TRUE(wait_for(DeviceEvent::Kind::DeviceReconnected, 4s));

    // Closing a stream whose device vanished under it is clean.
    stream->reset();
}

TEST_F(PulsePeersTest, AServerThatCameBackHasTheMicrophoneCheckedAtOnce) {
    // Checks only when told of a change: a check at an interval would find it as well, later.
    Runtime runtime(2, 1);
    // With an hour between checks, no timed check can fall within the 10 s this test waits.
    auto [monitor, receiver] = AudioDeviceMonitor::create(platform, runtime, {1h, 1h});
    std::mutex mutex;
    std::condition_variable checked;
    // One entry for each check, in order. Checks made while the server is down may add false, so
    // only the last entry decides.
    std::vector<bool> present;
    auto device = std::make_shared<const AudioDevice>(AudioDevice{"VirtualMic", DeviceDirection::Input});
    ASSERT_TRUE(monitor->start_monitoring(device, nullptr, [&](const std::vector<DevicePresence>& checks) {
        std::lock_guard lock(mutex);
        // An empty list of checks counts as absent; the test on it also guards the access to the
        // first element.
        present.push_back(!checks.empty() && checks[0].present);
        checked.notify_all();
    }));
    ASSERT_TRUE(sound_server("stop-sound") && sound_server("start-sound"));
    // What the program does next with the server (the system lane opening again): the devices it made
    // before this client could hear of them are then checked.
    ASSERT_TRUE(platform->list_devices());
    std::unique_lock lock(mutex);
    // The wait gives up the mutex while it sleeps, so the callback can add its entry. The
    // predicate is looked at first, so a check that came before this line is not missed.
    EXPECT_TRUE(checked.wait_for(lock, 10s, [&] { return !present.empty() && present.back(); }))
        << "the microphone that came back with the server is not found by a check";
}

// A server slow to answer: the blocks that waited for a timing are as old as all that waited, so when
// the timing comes each block still follows the one before, and nothing is laid over what came before.
TEST_F(PulsePeersTest, BlocksThatWaitedForTheTimingKeepTheirPlaceWhenItComes) {
    // Holds the timing back for the first 1.5 s, which stands in for the slow server. The
    // fixture's platform was made with its defaults, so this test makes its own.
    PulsePlatform::Options options;
    options.timing_unheard_for = 1500ms;
    auto slow = std::make_shared<PulsePlatform>(options);
    auto output = slow->default_output_device();
    ASSERT_TRUE(output && *output) << "no default output";
    // When a block starts and how long it lasts. Their sum is where the next block should start.
    struct Block {
        std::chrono::steady_clock::time_point at;
        std::chrono::steady_clock::duration length;
    };
    std::mutex mutex;
    std::vector<Block> blocks;
    CaptureCallbacks callbacks;
    callbacks.on_data = [&](const float*, std::size_t frames, std::uint16_t, std::uint32_t rate,
                            std::chrono::steady_clock::time_point at) {
        std::lock_guard lock(mutex);
        // The division is done in doubles: 480 frames at 48000 Hz give 0.01 s, where whole numbers
        // would give 0.
        blocks.push_back({at, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(frames) / rate))});
    };
    CaptureRequest request;
    request.source = CaptureRequest::Source::DeviceOutputMonitor;
    request.device_uid = (*output)->uid;
    auto stream = slow->open_capture(request, callbacks);
    ASSERT_TRUE(stream) << stream.error();
    // Null sinks take up to about 2 s before the first data; the timing is heard 1.5 s after it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // More than 3 s between the first and the last block, twice the 1.5 s without timing, so the
    // blocks cover both sides of the moment it comes. The lock is needed because blocks are still
    // being added.
    auto enough = [&] {
        std::lock_guard lock(mutex);
        return !blocks.empty() && blocks.back().at > blocks.front().at + 3s;
    };
    while (!enough() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    // The stream is closed before the blocks are compared, as the loop below reads them without
    // the lock.
    stream->reset();
    ASSERT_TRUE(enough()) << "the output's monitor delivered less than 3 s";
    double farthest_ms = 0;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        // Positive for a hole and negative for an overlap; the absolute value below catches both.
        // A 10 ms block at 100 ms followed by one at 125 ms is 15 ms off, and one at 95 ms is off
        // by as much the other way.
        const auto off = blocks[i].at - (blocks[i - 1].at + blocks[i - 1].length);
        farthest_ms = std::max(farthest_ms, std::abs(std::chrono::duration<double, std::milli>(off).count()));
    }
    // Small shifts are allowed when the timing arrives, but a block misplaced by the 1.5 s of
    // waiting would be far beyond this.
    EXPECT_LT(farthest_ms, 50.0) << "a block moved that far from the end of the one before";
}

TEST(PulsePlatformWithoutServer, EveryOperationSaysTheAudioSystemIsUnavailable) {
    tavelo::testing::TempDir dir;
    // The socket's path lies in a new, empty directory, so nothing can be listening there. It is
    // set before the platform is made, which is given no server address of its own.
    setenv("PULSE_SERVER", ("unix:" + (dir.path() / "no-such-socket").string()).c_str(), 1);
    PulsePlatform platform;
    auto devices = list_audio_devices(platform);
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error(), "audio system unavailable");
    EXPECT_EQ(platform.default_output_device().error(), "audio system unavailable");
    EXPECT_EQ(platform.list_processes().error(), "audio system unavailable");
    // The request keeps its defaults and the callbacks are empty; the answer must still be about
    // the missing server, not about the device.
    auto stream = platform.open_capture(CaptureRequest{}, CaptureCallbacks{});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), "audio system unavailable");
    // The choice of recording devices passes the platform's error on unchanged, instead of
    // returning an empty pair.
    EXPECT_EQ(get_safe_recording_devices_macos(platform).error(), "audio system unavailable");
}

}  // namespace
}  // namespace tavelo::audio
