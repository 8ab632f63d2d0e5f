#pragma once

#include "audio/audio_platform.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::audio::testing {

// A simulated device; `name` empty means unreadable.
inline DeviceInfo sim_device(std::string uid, std::optional<std::string> name, bool input, bool output,
                             TransportType transport = TransportType::Other, std::uint32_t rate_hz = 48000,
                             std::uint16_t channels = 2) {
    DeviceInfo d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.has_input = input;
    d.has_output = output;
    d.transport = transport;
    if (input) d.input_config = StreamConfig{rate_hz, channels, SampleFormat::F32};
    if (output) d.output_config = StreamConfig{rate_hz, channels, SampleFormat::F32};
    return d;
}

inline double rms(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    double sum = 0;
    end = std::min(end, samples.size());
    if (begin >= end) return 0;
    for (std::size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

// Reads the file named by TAVELO_PEERS_ENV ("export NAME=value" lines) into the environment, so that this
// process and its children reach the test peers. False when the variable is unset.
bool load_peers_env();

// Runs a shell command; returns its exit status and fills `output` with its standard output.
int run_command(const std::string& command, std::string* output = nullptr);

// The test peers' sound server stopped ("stop-sound") or started again as it ran, its devices and defaults
// with it ("start-sound"): scripts/ci-peers on the peers of this test (TAVELO_WITH_PEERS).
bool sound_server(const char* what);

// A null sink of its own for the test, gone (and the default with it) when the object goes.
class ExtraSink {
public:
    ExtraSink(const std::string& name, const std::string& description);
    ~ExtraSink() { remove(); }
    ExtraSink(const ExtraSink&) = delete;
    ExtraSink& operator=(const ExtraSink&) = delete;
    bool loaded() const { return module_ > 0; }
    bool remove();

private:
    int module_ = -1;
};

// The test peers' virtual microphone (source "mic", a remap of the micsink monitor), unplugged by
// unloading its module, or flipped as a headset flips its profile. Whatever is still unplugged, flipped, or
// plugged back at another rate, goes back as the peers set it up when the object goes, so a failing test
// leaves the sound server as the next test expects it.
class VirtualMicPlug {
public:
    VirtualMicPlug() = default;
    VirtualMicPlug(const VirtualMicPlug&) = delete;
    VirtualMicPlug& operator=(const VirtualMicPlug&) = delete;
    ~VirtualMicPlug();

    bool unplug();  // false when its module is not loaded or cannot be unloaded
    // Loads it again, the default source again: as the peers set it up, or at `rate_hz` when not 0.
    bool plug_back(std::uint32_t rate_hz = 0);
    // A headset's profile flip: another source of `rate_hz` and `channels` under the same description takes
    // its place, listed before the old one goes (as a card makes its new profile's source first), and is
    // made the default source. `rate_hz` 0: the peers' own format.
    bool flip(std::uint32_t rate_hz, std::uint16_t channels);

private:
    bool unplugged_ = false;
    bool other_rate_ = false;
    std::string source_ = "mic";  // the source's name now: "mic", or "mic_flipped" after a flip
};

}  // namespace tavelo::audio::testing
