/*
 * Follows captured samples from the device callback to the reader, with a simulated platform in
 * place of a sound server. The callback side writes into a ring held by an AudioContext and,
 * beside it, keeps an overflow count, a terminate flag and a waker. A capture is first created,
 * then moved into a stream, which reads the ring and reports its end and the reason for it. The
 * last test runs the system audio capture, which hands out single samples and needs a runtime.
 */
#include "audio/capture/output_monitor_capture.h"
#include "audio/platform/sim_platform.h"
#include "audio/system_audio_capture.h"
#include "audio_test_support.h"
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

using tavelo::core::Runtime;

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using testing::sim_device;

// Each value tells its sample's position, so a lost, repeated or reordered sample shows up in a
// plain comparison: ramp(10, 100) gives 100 to 109.
std::vector<float> ramp(std::size_t n, float start = 0.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(SpscRing, WrapsAndNeverOverwrites) {
    SpscRing ring(8);
    auto a = ramp(6);
    EXPECT_EQ(ring.write(a), 6u);
    std::vector<float> out(4);
    EXPECT_EQ(ring.read(out), 4u);
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3}));
    auto b = ramp(10, 100);
    // Six written and four read leave 4 and 5 in the ring of 8. Of the ten offered, 100 to 105 fit
    // and 106 to 109 are dropped; the unread samples stay. The next read asks for 16 and gets the
    // 8 stored, in order across the wrap.
    EXPECT_EQ(ring.write(b), 6u);  // room for 6 only
    std::vector<float> all(16);
    EXPECT_EQ(ring.read(all), 8u);
    EXPECT_EQ(std::vector<float>(all.begin(), all.begin() + 8),
              (std::vector<float>{4, 5, 100, 101, 102, 103, 104, 105}));
}

TEST(ProcessAudioData, OverflowCountingAndTermination) {
    AudioContext context;
    const auto block = ramp(1024);
    // Whole blocks fill the ring to its last sample, so each later block finds no room at all.
    for (std::size_t i = 0; i < kTapRingSamples / block.size(); ++i) process_audio_data(context, block);
    ASSERT_EQ(context.ring.readable(), kTapRingSamples);

    // Overflows are counted by callback, not by sample, and ten in a row are still tolerated.
    for (int i = 0; i < 10; ++i) process_audio_data(context, block);
    EXPECT_EQ(context.overflow_count.load(), 10u);
    EXPECT_FALSE(context.terminate->load());

    // One callback that fits resets the count.
    std::vector<float> room(1024);
    // Frees room for exactly one block. The next callback fits and leaves the ring full again, so
    // those after it overflow from a count of zero.
    context.ring.read(room);
    process_audio_data(context, block);
    EXPECT_EQ(context.overflow_count.load(), 0u);

    for (int i = 0; i < 10; ++i) process_audio_data(context, block);
    EXPECT_FALSE(context.terminate->load());
    process_audio_data(context, block);  // the eleventh consecutive
    EXPECT_TRUE(context.terminate->load());
}

// Nothing reads between the two blocks, so the notified flag set by the first keeps the second
// from waking the reader again.
TEST(ProcessAudioData, WakesTheReaderOncePerRun) {
    AudioContext context;
    int wakes = 0;
    context.waker_state->waker = [&] { ++wakes; };
    process_audio_data(context, ramp(10));
    process_audio_data(context, ramp(10));
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(context.waker_state->notified);
}

class CoreAudioStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform = std::make_shared<SimPlatform>();
        platform->add_device(sim_device("spk", "Room Speakers", false, true, TransportType::Other, 48000, 2));
        platform->set_default_output("spk");
    }
    std::unique_ptr<CoreAudioStream> start() {
        // Creating prepares the capture, and the stream then takes it over by move. EXPECT is used
        // because the fatal ASSERT macros cannot stand in a function that returns a value.
        auto capture = CoreAudioCapture::create(platform);
        EXPECT_TRUE(capture) << capture.error();
        auto stream = CoreAudioCapture::stream(std::move(capture).value());
        EXPECT_TRUE(stream) << stream.error();
        return std::move(stream).value();
    }
    // Reads until the stream ends or 50 ms bring nothing, so ended being false means only that it
    // ran dry. Samples that come with the end are kept, as they are appended before the check.
    std::vector<float> drain(CoreAudioStream& stream, bool& ended) {
        std::vector<float> got, buffer(4096);
        while (true) {
            auto r = stream.read(buffer, 50ms);
            got.insert(got.end(), buffer.begin(), buffer.begin() + r.count);
            ended = r.ended;
            if (r.ended || r.count == 0) return got;
        }
    }
    std::shared_ptr<SimPlatform> platform;
};

TEST_F(CoreAudioStreamTest, DeliversMonoSamplesAndFollowsTheRate) {
    auto stream = start();
    EXPECT_EQ(stream->sample_rate(), 48000u);
    platform->feed("spk", ramp(480));
    bool ended = false;
    auto got = drain(*stream, ended);
    EXPECT_FALSE(ended);
    EXPECT_EQ(got, ramp(480));

    // The 441 samples are 10 ms at the new rate, as the 480 were at 48000. The rate is asked for
    // after they are drained.
    platform->set_device_rate("spk", 44100);
    platform->feed("spk", ramp(441));
    EXPECT_EQ(drain(*stream, ended).size(), 441u);
    EXPECT_EQ(stream->sample_rate(), 44100u);
}

TEST_F(CoreAudioStreamTest, SustainedOverflowEndsAfterDraining) {
    auto stream = start();
    const auto block = ramp(1024);
    // The first blocks fill the ring and the 11 more are the consecutive overflows that set the
    // terminate flag. Nothing reads meanwhile, so the count is not reset.
    for (std::size_t i = 0; i < kTapRingSamples / block.size() + 11; ++i) platform->feed("spk", block);
    bool ended = false;
    auto got = drain(*stream, ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(got.size(), kTapRingSamples);  // everything stored is read before the end
    // An end by overflow leaves no error text, unlike the end by a vanished device.
    EXPECT_TRUE(stream->error().empty());
}

TEST_F(CoreAudioStreamTest, VanishedDeviceEndsTheStreamWithItsReason) {
    auto stream = start();
    platform->feed("spk", ramp(100));
    platform->remove_device("spk");
    bool ended = false;
    auto got = drain(*stream, ended);
    EXPECT_EQ(got.size(), 100u);
    EXPECT_TRUE(ended);
    EXPECT_NE(stream->error().find("device is no longer available"), std::string::npos) << stream->error();
}

TEST_F(CoreAudioStreamTest, PreparationFailures) {
    platform->set_default_output(std::nullopt);
    auto none = CoreAudioCapture::create(platform);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Failed to get default output device: \"No default output device found\"");

    platform->set_default_output("spk");
    auto capture = CoreAudioCapture::create(platform);
    ASSERT_TRUE(capture);
    auto other = CoreAudioCapture::create(platform);
    ASSERT_TRUE(other);
    // Two captures of the same device need distinct uids.
    EXPECT_NE(capture->capture_uid(), other->capture_uid());

    // The device vanishes between preparing and starting.
    platform->remove_device("spk");
    // The device was there for create, so its loss shows only when the stream starts it.
    auto started = CoreAudioCapture::stream(std::move(capture).value());
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("Failed to start device"), std::string::npos);

    platform->set_available(false);
    auto down = CoreAudioCapture::create(platform);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "Failed to get default output device: \"audio system unavailable\"");
}

TEST_F(CoreAudioStreamTest, DropStopsTheDeviceWhileItDelivers) {
    // The generator supplies audio without calls to feed, so each reset below falls while the
    // device is delivering.
    platform->set_generator("spk", [](std::uint64_t frame, std::uint32_t rate) {
        return 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * float(frame) / float(rate));
    });
    for (int round = 0; round < 5; ++round) {
        auto stream = start();
        std::vector<float> buffer(1024);
        auto r = stream->read(buffer, 500ms);
        EXPECT_GT(r.count, 0u);
        stream.reset();
        // Checked without waiting: the device must be closed by the time the stream's destructor
        // returns.
        EXPECT_EQ(platform->open_stream_count(), 0u);
    }
    auto log = platform->call_log();
    // Five rounds of one open and one close give ten entries, and each close comes before the next
    // open.
    ASSERT_EQ(log.size(), 10u);
    for (std::size_t i = 0; i < log.size(); i += 2) {
        EXPECT_EQ(log[i], "open spk");
        EXPECT_EQ(log[i + 1], "close spk");
    }
}

TEST_F(CoreAudioStreamTest, SystemAudioStreamBatchesUntilDropped) {
    platform->set_generator("spk", [](std::uint64_t, std::uint32_t) { return 0.25f; });
    // Declared before the stream, the runtime outlives it even when an assertion leaves the test
    // early.
    Runtime runtime(2, 1);
    auto devices = SystemAudioCapture::list_system_devices(*platform);
    ASSERT_TRUE(devices);
    EXPECT_EQ(*devices, std::vector<std::string>{"Room Speakers"});

    auto started = SystemAudioCapture::start_system_audio_capture(platform, runtime);
    ASSERT_TRUE(started) << started.error();
    auto stream = std::move(started).value();
    EXPECT_EQ(stream->sample_rate(), 48000u);
    bool ended = false;
    for (int i = 0; i < 3000; ++i) {
        auto sample = stream->next_sample(2s, ended);
        ASSERT_TRUE(sample);
        EXPECT_FLOAT_EQ(*sample, 0.25f);
    }
    stream.reset();
    // Here the device may close a little after the reset returns, so the count is polled for up to
    // 100 times 20 ms, 2 s in all.
    for (int i = 0; i < 100 && platform->open_stream_count() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(platform->open_stream_count(), 0u);

    platform->fail_listings("gone", 1);
    auto failed = SystemAudioCapture::list_system_devices(*platform);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to enumerate output devices: gone");
}

}  // namespace
}  // namespace tavelo::audio
