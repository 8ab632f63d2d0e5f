// The watch of the default output on the simulated platform: a storm of device events asks for the default
// a few times and tells of nothing; a switch, and the switched-to device's removal, each once. It tells
// against the output the lane opened on, and tells again what its listener could not take yet or threw at.

#include "audio/default_output_watch.h"
#include "audio/platform/sim_platform.h"
#include "audio_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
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

    // Takes every output told, but the first `refusals`.
    DefaultOutputWatch::Listener listener(int refusals = 0) {
        return [this, refusals](const DeviceInfo& output) {
            bool taken = false;
            {
                std::lock_guard lock(mutex);
                told.push_back(output.name.value_or(""));
                taken = told.size() > std::size_t(refusals);
            }
            cv.notify_all();
            return taken;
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
    DefaultOutputWatch watch(platform, "out:speakers", listener());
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
    DefaultOutputWatch watch(platform, "out:speakers", listener());
    platform->add_device(sim_device("out:headset", "Headset", false, true));
    platform->set_default_output("out:headset");
    ASSERT_TRUE(wait_for_told(1));
    platform->remove_device("out:headset");
    platform->set_default_output("out:speakers");
    ASSERT_TRUE(wait_for_told(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string>{"Headset", "Speakers"}));
}

// The lane opened on the speakers, and the default moved before the watch began (a start loading its model):
// told at its first look, with no notification after it.
TEST_F(DefaultOutputWatchTest, ADefaultThatMovedBeforeTheWatchBeganIsToldAtItsFirstLook) {
    platform->add_device(sim_device("out:headset", "Headset", false, true));
    platform->set_default_output("out:headset");
    DefaultOutputWatch watch(platform, "out:speakers", listener());
    ASSERT_TRUE(wait_for_told(1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string>{"Headset"}));
}

// A switch the listener could not take (no recording published yet) is told again when the watch is asked
// to look, and then no more.
TEST_F(DefaultOutputWatchTest, ASwitchTheListenerCouldNotTakeIsToldAgainWhenAsked) {
    DefaultOutputWatch watch(platform, "out:speakers", listener(1));
    platform->add_device(sim_device("out:headset", "Headset", false, true));
    platform->set_default_output("out:headset");
    ASSERT_TRUE(wait_for_told(1));
    watch.look_now();
    ASSERT_TRUE(wait_for_told(2));
    // Taken now: the next thing told is the next switch.
    watch.look_now();
    platform->set_default_output("out:speakers");
    ASSERT_TRUE(wait_for_told(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string>{"Headset", "Headset", "Speakers"}));
}

// A follow that threw (its stream would not start) ends neither the watch nor the process: the switch is
// told again by itself, with no notification or ask after it.
TEST_F(DefaultOutputWatchTest, AFollowThatThrowsIsToldAgain) {
    DefaultOutputWatch watch(platform, "out:speakers", [this](const DeviceInfo& output) {
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex);
            told.push_back(output.name.value_or(""));
            count = told.size();
        }
        cv.notify_all();
        if (count == 1) throw std::runtime_error("the stream would not start");
        return true;
    });
    platform->add_device(sim_device("out:headset", "Headset", false, true));
    platform->set_default_output("out:headset");
    ASSERT_TRUE(wait_for_told(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string>{"Headset", "Headset"}));
}

}  // namespace
}  // namespace tavelo::audio
