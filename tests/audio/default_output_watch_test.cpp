// The watch of the default output on the simulated platform: a storm of device events asks for the default
// a few times and tells of nothing; a switch, and the switched-to device's removal, each once.

#include "audio/default_output_watch.h"
#include "audio/platform/sim_platform.h"
#include "audio_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using testing::sim_device;

class DefaultOutputWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform->add_device(sim_device("out:speakers", "Speakers", false, true));
        platform->set_default_output("out:speakers");
    }

    DefaultOutputWatch::Listener listener() {
        return [this](const DeviceInfo& output) {
            {
                std::lock_guard lock(mutex);
                told.push_back(output.name.value_or(""));
            }
            cv.notify_all();
        };
    }

    bool wait_for_told(std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return told.size() >= count; });
    }

    std::shared_ptr<SimPlatform> platform = std::make_shared<SimPlatform>();
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> told;
};

TEST_F(DefaultOutputWatchTest, AStormOfDeviceEventsMovesNothingAndASwitchIsToldOnce) {
    DefaultOutputWatch watch(platform, listener());
    // A hundred events that leave the default where it is (a volume slider, a device's state), then the
    // switch to a headset, then the storm again.
    for (int i = 0; i < 100; ++i) platform->set_default_output("out:speakers");
    platform->add_device(sim_device("out:headset", "Headset", false, true));
    platform->set_default_output("out:headset");
    for (int i = 0; i < 100; ++i) platform->set_device_running("out:headset", i % 2 == 0);
    ASSERT_TRUE(wait_for_told(1));
    // The storm ends with one more switch, so its end is known without waiting on a clock.
    platform->set_default_output("out:speakers");
    ASSERT_TRUE(wait_for_told(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string>{"Headset", "Speakers"}));
    EXPECT_LT(watch.lookups(), 25) << "the default was asked for at every event";
}

TEST_F(DefaultOutputWatchTest, TheSwitchedToDeviceRemovedIsToldAsTheNextDefault) {
    DefaultOutputWatch watch(platform, listener());
    platform->add_device(sim_device("out:headset", "Headset", false, true));
    platform->set_default_output("out:headset");
    ASSERT_TRUE(wait_for_told(1));
    platform->remove_device("out:headset");
    platform->set_default_output("out:speakers");
    ASSERT_TRUE(wait_for_told(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string>{"Headset", "Speakers"}));
}

}  // namespace
}  // namespace tavelo::audio
