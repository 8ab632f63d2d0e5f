#pragma once

#include "audio/audio_platform.h"
#include "util/json.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::audio {

// True while the level task is meant to run; read by `is_audio_level_monitoring`.
extern std::atomic<bool> IS_MONITORING;

inline constexpr std::chrono::milliseconds kLevelInterval{100};

struct AudioLevelData {
    std::string device_name;
    float rms_level = 0.0f;
    float peak_level = 0.0f;
    bool is_active = false;  // rms_level > 0.1
};

// {"timestamp": ms, "levels": [{device_name, device_type: "input", rms_level, peak_level, is_active}]}
util::Json audio_level_update_json(std::uint64_t timestamp_ms, const std::vector<AudioLevelData>& levels);

// Levels measured from the named devices, one `audio-levels` event every 100 ms. Names are the pages'
// choice texts ("Name (input)"/"Name (output)") or bare device names; a device that cannot be opened
// reads 0. Kept in the managed registry.
class LevelMonitor : public std::enable_shared_from_this<LevelMonitor> {
public:
    // Restarts with the new names: the previous task ends before the new one measures.
    void start_monitoring(core::AppHandle& app, std::shared_ptr<AudioPlatform> platform,
                          std::vector<std::string> device_names);
    void stop_monitoring();
    // Emits the task's levels unless a restart or a stop came since it began: once either call has
    // returned, no event of the earlier task follows.
    void emit_if_current(core::AppHandle& app, std::uint64_t generation, const util::Json& levels);
    bool is_current(std::uint64_t generation) const;

private:
    mutable std::mutex emit_mutex_;  // a task's emit against a restart's or a stop's change
    std::atomic<std::uint64_t> generation_{0};
};

std::shared_ptr<LevelMonitor> shared_level_monitor(core::AppHandle& app);

}  // namespace tavelo::audio
