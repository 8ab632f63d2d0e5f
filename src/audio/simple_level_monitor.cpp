/*
 * Measures the loudness of named devices and emits it as an event at a fixed interval. Starting
 * raises a generation number and spawns a task that opens a capture for each name; the capture
 * callbacks add samples to a meter, which the task reads and empties at each tick. A task goes on
 * while the global flag is set and its generation is the latest. Stops and restarts change these
 * under the same mutex that is held around an emit, which keeps a finished task's events from
 * arriving afterwards.
 */
#include "audio/simple_level_monitor.h"

#include "audio/devices/configuration.h"
#include "core/app_handle.h"
#include "core/logging/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using tavelo::core::AppHandle;
using tavelo::util::Json;

namespace tavelo::audio {

// One flag for the whole process, not one per monitor. It cannot identify a task by itself,
// because a restart sets it again; the generation does that.
std::atomic<bool> IS_MONITORING{false};

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::simple_level_monitor";
// Compared with the RMS, not the peak, so a click does not count as activity: one full-scale
// sample among 4800 silent ones gives about 0.014.
constexpr float kActiveLevel = 0.1f;

// A float written in the shortest form that reads back to the same 32-bit value.
Json float_json(float value) { return Json(std::stod(fmt::format("{}", value))); }

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would wrap to a huge number in the unsigned result.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Sums of one device's samples since the last read, filled on the audio thread.
struct Meter {
    std::mutex mutex;
    double sum_squares = 0.0;
    std::uint64_t count = 0;
    float peak = 0.0f;

    // Sums the block before taking the lock, so the audio thread holds it only for three updates
    // and the reading task can delay it only briefly.
    void add(const float* samples, std::size_t n) {
        double sum = 0.0;
        float peak_here = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            // Widened before the multiplication, so the square is not rounded to float.
            sum += static_cast<double>(samples[i]) * samples[i];
            peak_here = std::max(peak_here, std::fabs(samples[i]));
        }
        std::lock_guard lock(mutex);
        sum_squares += sum;
        count += n;
        peak = std::max(peak, peak_here);
    }

    // Reads and clears under one lock, so each sample counts in exactly one reading. Samples 0.3
    // and -0.5 give a sum of 0.34, an RMS of sqrt(0.17), about 0.41, and a peak of 0.5.
    std::pair<float, float> take() {
        std::lock_guard lock(mutex);
        // Without samples the division would be 0 / 0, so a silent or unopened device reads 0
        // instead of NaN.
        float rms = count ? static_cast<float>(std::sqrt(sum_squares / static_cast<double>(count))) : 0.0f;
        float p = peak;
        sum_squares = 0.0;
        count = 0;
        peak = 0.0f;
        return {rms, p};
    }
};

struct MeteredDevice {
    std::string given_name;
    std::shared_ptr<Meter> meter = std::make_shared<Meter>();
    // Stays null when the device is not found or cannot be opened; the entry is still reported,
    // with zero levels.
    std::unique_ptr<CaptureStream> stream;
};

// Finds the device a page named and opens a capture feeding its meter.
void open_meter(AudioPlatform& platform, const std::vector<DeviceInfo>& devices, MeteredDevice& metered) {
    // A text that does not parse is used whole as the device name, with no direction, and then
    // matches inputs and outputs alike.
    std::string name = metered.given_name;
    std::optional<configuration::DeviceDirection> direction;
    if (auto parsed = AudioDevice::from_name(metered.given_name)) {
        name = parsed->name;
        direction = parsed->device_type;
    }
    const DeviceInfo* found = nullptr;
    bool as_input = true;
    for (const auto& device : devices) {
        if (!device.name || *device.name != name) continue;
        // An input match ends the search, while an output match is only remembered. A bare name
        // shared by both therefore selects the input, even when the output is listed first.
        if (device.has_input && direction != configuration::DeviceDirection::Output) {
            found = &device;
            as_input = true;
            break;
        }
        if (device.has_output && direction != configuration::DeviceDirection::Input && !found) {
            found = &device;
            as_input = false;
        }
    }
    if (!found) {
        LOG_DEBUG("Level monitor: no device named {}", name);
        return;
    }
    CaptureRequest request;
    request.source =
        as_input ? CaptureRequest::Source::DeviceInput : CaptureRequest::Source::DeviceOutputMonitor;
    request.device_uid = found->uid;
    request.channels = 1;
    request.stream_name = "Tavelo level meter";
    CaptureCallbacks callbacks;
    // The callback holds its own share of the meter and no reference to the MeteredDevice, so the
    // meter lives as long as either needs it.
    callbacks.on_data = [meter = metered.meter](const float* samples, std::size_t frames,
                                                std::uint16_t channels, std::uint32_t,
                                                std::chrono::steady_clock::time_point) {
        meter->add(samples, frames * channels);
    };
    auto stream = platform.open_capture(request, std::move(callbacks));
    if (!stream) {
        LOG_WARN("Level monitor could not open {}: {}", name, stream.error());
        return;
    }
    metered.stream = std::move(stream).value();
}

void level_task(AppHandle& app, std::shared_ptr<AudioPlatform> platform, std::vector<std::string> names,
                LevelMonitor& monitor, std::uint64_t mine) {
    std::vector<MeteredDevice> meters;
    for (auto& name : names) {
        MeteredDevice metered;
        metered.given_name = name;
        meters.push_back(std::move(metered));
    }
    // With no names the devices are not listed, but the task still runs and emits events with an
    // empty list.
    if (!meters.empty()) {
        auto devices = platform->list_devices();
        if (devices)
            for (auto& metered : meters) open_meter(*platform, *devices, metered);
        else
            LOG_WARN("Level monitor could not list devices: {}", devices.error());
    }
    auto next = std::chrono::steady_clock::now();
    while (monitor.is_current(mine)) {
        // Counted from the previous deadline, not from now, so the time spent measuring does not
        // add up to a drift.
        next += kLevelInterval;
        std::this_thread::sleep_until(next);
        std::vector<AudioLevelData> levels;
        for (auto& metered : meters) {
            auto [rms, peak] = metered.meter->take();
            levels.push_back({metered.given_name, rms, peak, rms > kActiveLevel});
        }
        // The loop's own check was made before the sleep, so it has to be repeated at the emit.
        monitor.emit_if_current(app, mine, audio_level_update_json(now_ms(), levels));
    }
    LOG_INFO("Audio level monitoring task ended");
}
}  // namespace

Json audio_level_update_json(std::uint64_t timestamp_ms, const std::vector<AudioLevelData>& levels) {
    Json out = Json::object();
    out["timestamp"] = timestamp_ms;
    Json list = Json::array();
    for (const auto& level : levels) {
        Json entry = Json::object();
        entry["device_name"] = level.device_name;
        entry["device_type"] = "input";
        entry["rms_level"] = float_json(level.rms_level);
        entry["peak_level"] = float_json(level.peak_level);
        entry["is_active"] = level.is_active;
        list.push_back(std::move(entry));
    }
    out["levels"] = std::move(list);
    return out;
}

void LevelMonitor::start_monitoring(AppHandle& app, std::shared_ptr<AudioPlatform> platform,
                                    std::vector<std::string> device_names) {
    LOG_INFO("Starting simplified audio level monitoring for devices: {}", device_names);
    std::uint64_t mine = 0;
    {
        // Waits for an emit in progress, after which the earlier task can send nothing more.
        std::lock_guard lock(emit_mutex_);
        IS_MONITORING.store(false);
        // A new generation ends any earlier task at its next look, whatever the flag reads by then.
        mine = ++generation_;
    }
    // Blocks the caller for one interval, about the longest an earlier task sleeps before it looks
    // again.
    std::this_thread::sleep_for(kLevelInterval);
    if (generation_.load() != mine) return;  // a later start took over
    // Must be set before the spawn, or the new task could find the flag false and end at once.
    IS_MONITORING.store(true);
    // The task shares ownership of the monitor but only refers to app, which must outlive it.
    app.runtime().spawn(
        [&app, platform = std::move(platform), names = std::move(device_names), self = shared_from_this(),
         mine]() mutable { level_task(app, std::move(platform), std::move(names), *self, mine); });
}

void LevelMonitor::stop_monitoring() {
    LOG_INFO("Stopping simplified audio level monitoring");
    std::lock_guard lock(emit_mutex_);
    IS_MONITORING.store(false);
}

bool LevelMonitor::is_current(std::uint64_t generation) const {
    return IS_MONITORING.load() && generation_.load() == generation;
}

void LevelMonitor::emit_if_current(AppHandle& app, std::uint64_t generation, const util::Json& levels) {
    // The check and the emit form one step under this lock. The mutex is not recursive, so nothing
    // that emit runs synchronously may start or stop the monitor.
    std::lock_guard lock(emit_mutex_);
    if (is_current(generation)) app.emit("audio-levels", levels);
}

std::shared_ptr<LevelMonitor> shared_level_monitor(AppHandle& app) {
    if (auto existing = app.managed().try_get<LevelMonitor>()) return existing;
    app.managed().manage<LevelMonitor>(std::make_shared<LevelMonitor>());
    return app.managed().try_get<LevelMonitor>();
}

}  // namespace tavelo::audio
