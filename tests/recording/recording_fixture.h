#pragma once

// A recording on the simulated platform: an application handle with an event log, a scripted
// segmenter, a scripted transcriber that emits `transcript-update` like the real task, and real ffmpeg
// for the meeting folder.

#include "audio/platform/sim_platform.h"
#include "core/app_handle.h"
#include "core/queue_main_loop.h"
#include "recording/recording_hooks.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::recording::recording_test {

struct Event {
    std::string name;
    util::Json payload;
};

class EventLog final : public core::EventSink {
public:
    void deliver(std::string_view name, const util::Json& payload) override;
    std::vector<Event> all() const;
    std::vector<util::Json> named(const std::string& name) const;
    // Waits until `count` events of that name have arrived.
    bool wait_for(const std::string& name, std::size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

// What the scripted segmenter and transcriber do.
struct Script {
    // A speech segment every this many pipeline windows (600 ms each); 0: none.
    std::atomic<int> segment_every_windows{2};
    // Flushing at the stop closes one more open segment.
    std::atomic<bool> segment_on_flush{true};
    // Time the transcriber spends on each segment.
    std::atomic<int> transcribe_ms{0};
    std::atomic<int> windows{0};
    std::atomic<int> segments_transcribed{0};
};

// Samples in a file as ffmpeg decodes it (the edit list applied), at 48 kHz mono; 0 when it cannot.
std::uint64_t decoded_samples(const std::filesystem::path& file);

class RecordingFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RecordingHooks hooks();
    std::filesystem::path recordings_root() const { return folder.path() / "Tavelo"; }
    std::vector<std::filesystem::path> meeting_folders() const;
    // Headphones (uid "hp", "Headphones") for a test to plug in.
    static audio::DeviceInfo headphones(std::uint32_t rate);
    // The streams other than the microphone's that were opened after the first `calls_before` platform calls.
    std::vector<std::string> non_mic_opens_since(std::size_t calls_before) const;

    tavelo::testing::TempDir folder{"tavelo-recording-"};
    std::shared_ptr<audio::SimPlatform> platform = std::make_shared<audio::SimPlatform>();
    core::Runtime runtime{4, 4};
    core::QueueMainLoop loop;
    core::AppHandle app{core::ShellMode::Headless, loop, runtime};
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
};

}  // namespace tavelo::recording::recording_test
