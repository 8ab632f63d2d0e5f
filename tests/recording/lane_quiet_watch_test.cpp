// The lane-quiet watch on the simulated platform: a look that throws (the sound server's device read
// failing in the middle) ends neither the watch nor the process, and the next look comes as usual.

#include "recording/lane_quiet_watch.h"

#include "audio/platform/sim_platform.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tavelo::recording {
namespace {
using namespace std::chrono_literals;

// Its first device listing throws.
class ListingThrowsOnce : public audio::SimPlatform {
public:
    util::Result<std::vector<audio::DeviceInfo>> list_devices() override {
        int count = 0;
        {
            std::lock_guard lock(mutex);
            count = ++listings;
        }
        cv.notify_all();
        if (count == 1) throw std::runtime_error("the device read broke off");
        return SimPlatform::list_devices();
    }

    std::mutex mutex;
    std::condition_variable cv;
    int listings = 0;
};

TEST(LaneQuietWatch, ALookThatThrowsIsFollowedByTheNext) {
    auto platform = std::make_shared<ListingThrowsOnce>();
    auto state = audio::RecordingState::create();
    state->set_microphone_device(std::make_shared<const audio::AudioDevice>(
        audio::AudioDevice{"VirtualMic", audio::configuration::DeviceDirection::Input}));
    state->start_recording();
    LaneQuietWatch watch(platform, state, nullptr, {}, {10ms, 1});
    {
        std::unique_lock lock(platform->mutex);
        ASSERT_TRUE(platform->cv.wait_for(lock, 20s, [&] { return platform->listings >= 2; }));
    }
    watch.stop(0.0);
    state->stop_recording();
}

}  // namespace
}  // namespace tavelo::recording
