#pragma once

// The seam between the audio rooms and the sound server. Everything the device, capture, monitor and
// watcher code needs from the platform goes through AudioPlatform; PulsePlatform talks to a real server,
// SimPlatform is scripted by tests.

#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::audio {

// Error text of every operation when no sound server can be reached.
inline constexpr std::string_view kAudioSystemUnavailable = "audio system unavailable";
// Part of every error text of a stream whose device went away.
inline constexpr std::string_view kDeviceGone = "device is no longer available";

enum class SampleFormat : std::uint8_t { I8, I16, I32, F32, U8, U16, Other };
std::string_view sample_format_name(SampleFormat format);

// A device's default stream configuration in one direction.
struct StreamConfig {
    std::uint32_t sample_rate_hz = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

// How a device is attached; the four-character codes are what the logs show.
enum class TransportType : std::uint8_t { BuiltIn, Usb, Bluetooth, BluetoothLe, Virtual, Other };
std::string_view transport_code(TransportType transport);

// One device as the platform lists it. A device may offer both directions (a headset).
struct DeviceInfo {
    std::string uid;                  // stable platform identifier, unique in one listing
    std::optional<std::string> name;  // empty when the name cannot be read
    bool has_input = false;
    bool has_output = false;
    std::optional<TransportType> transport;  // empty when it cannot be read
    // Default configurations; empty with the platform's reason in *_config_error when unreadable.
    std::optional<StreamConfig> input_config;
    std::optional<StreamConfig> output_config;
    std::string input_config_error;
    std::string output_config_error;
    bool running = false;  // in use by any client (input or output), ours included
    // Each side as the server holds it now: muted (or at volume 0) delivers silence, suspended nothing.
    bool input_muted = false;
    bool input_suspended = false;
    bool output_muted = false;
    bool output_suspended = false;
};

// A client process of the sound server and what it is doing right now.
struct ProcessInfo {
    std::int32_t pid = 0;
    std::string name;  // the client's application name, may be empty
    bool running_input = false;
    bool running_output = false;
    bool is_own_process = false;
};

enum class PlatformNotification : std::uint8_t {
    DeviceListChanged,     // a device appeared or vanished
    DefaultDeviceChanged,  // default input or output may have changed
    DeviceStateChanged,    // a device's running state or properties may have changed
    ProcessActivityChanged,
};

// What a capture stream records from.
struct CaptureRequest {
    enum class Source : std::uint8_t {
        DeviceInput,          // the input side of device `device_uid`
        DeviceOutputMonitor,  // what device `device_uid` plays
        DefaultOutputMonitor  // what the current default output plays
    };
    Source source = Source::DeviceInput;
    std::string device_uid;
    std::optional<std::uint16_t> channels;  // empty: the device's own count
    // How much audio each data callback carries; longer means fewer wake-ups and more latency.
    std::uint32_t fragment_ms = 10;
    std::string stream_name = "Tavelo capture";
};

// Callbacks of one capture stream, called on the platform's audio thread. They must not block or wait
// for another platform operation. `on_error` is called at most once; no data follows it. Its kind is
// DeviceGone when the device went away, so nobody has to read the text to tell.
struct CaptureCallbacks {
    // Interleaved float32 frames at the stream's current rate, with the moment the first one was captured
    // as well as the platform can tell.
    std::function<void(const float* samples, std::size_t frames, std::uint16_t channels,
                       std::uint32_t sample_rate_hz, std::chrono::steady_clock::time_point captured_at)>
        on_data;
    std::function<void(const util::Error& error)> on_error;
};

// A running capture; destroying it stops the stream, and no callback runs after the destructor returns.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual std::uint32_t sample_rate_hz() const = 0;
    virtual std::uint16_t channels() const = 0;
    // The device it records from (for a default-output capture, the device resolved at opening).
    virtual const std::string& device_uid() const = 0;
    virtual const std::string& device_name() const = 0;
};

// Keeps a notification listener registered; unregisters on destruction (waits for a running call).
class Subscription {
public:
    virtual ~Subscription() = default;
};

class AudioPlatform {
public:
    virtual ~AudioPlatform() = default;

    // All devices, in the platform's order; fails as a whole.
    virtual util::Result<std::vector<DeviceInfo>> list_devices() = 0;
    // Defaults; empty when there is none. Fails only when the server cannot be asked.
    virtual util::Result<std::optional<DeviceInfo>> default_input_device() = 0;
    virtual util::Result<std::optional<DeviceInfo>> default_output_device() = 0;
    // Client processes with their input and output activity.
    virtual util::Result<std::vector<ProcessInfo>> list_processes() = 0;

    virtual util::Result<std::unique_ptr<CaptureStream>> open_capture(const CaptureRequest& request,
                                                                      CaptureCallbacks callbacks) = 0;

    // Listeners run on the platform's notification thread, never on its audio thread, so they may call
    // the platform again.
    using Listener = std::function<void(PlatformNotification)>;
    virtual std::unique_ptr<Subscription> subscribe(Listener listener) = 0;
};

}  // namespace tavelo::audio
