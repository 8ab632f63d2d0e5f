/*
 * Checks how a recording's devices are named, classified, listed and chosen. Each test but the
 * name parsing fills its own SimPlatform, so devices, defaults and forced listing failures do not
 * leak between tests. The order of the add_device calls matters, because listings keep it and the
 * first of two equal names can decide the result. Failures are forced on the platform and then
 * looked for in the returned Result, whose error text is compared word for word in most cases.
 */
#include "audio/device_detection.h"
#include "audio/device_discovery.h"
#include "audio/device_fallback.h"
#include "audio/devices/configuration.h"
#include "audio/devices/microphone.h"
#include "audio/platform/sim_platform.h"
#include "audio_test_support.h"

#include <gtest/gtest.h>

namespace tavelo::audio {
namespace {
using configuration::DeviceDirection;
using testing::sim_device;

// The direction suffix is read without regard to case, and the name is trimmed. Suffixes that
// touch are all stripped, but a space between two stops the stripping, so "Studio Mic (input)
// (input)" keeps one in its name. A suffix alone is accepted with an empty name, whereas blank
// text is refused for its empty name before the missing suffix is looked at.
TEST(AudioDeviceFromName, ParsesChoiceTexts) {
    struct Case {
        std::string text;
        std::string name;
        DeviceDirection type;
        std::string error;
    } cases[] = {
        {"Studio Mic (input)", "Studio Mic", DeviceDirection::Input, ""},
        {"Studio Mic(input)", "Studio Mic", DeviceDirection::Input, ""},
        {"  Studio Mic   (INPUT)", "Studio Mic", DeviceDirection::Input, ""},
        {"Studio Mic (input)(input)", "Studio Mic", DeviceDirection::Input, ""},
        {"Studio Mic (input) (input)", "Studio Mic (input)", DeviceDirection::Input, ""},
        {"Speakers (Output)", "Speakers", DeviceDirection::Output, ""},
        {"(output)", "", DeviceDirection::Output, ""},
        {"(input)", "", DeviceDirection::Input, ""},
        {"Studio Mic", "", DeviceDirection::Input, "Device type (input/output) not specified in the name"},
        {"   \t ", "", DeviceDirection::Input, "Device name cannot be empty"},
        {"", "", DeviceDirection::Input, "Device name cannot be empty"},
    };
    for (const auto& c : cases) {
        auto parsed = AudioDevice::from_name(c.text);
        // An empty error text marks a row that must parse. In a failing row the name and type are
        // fillers: the loop goes on before they are compared, since a failed result holds no
        // device.
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->name, c.name) << c.text;
        EXPECT_EQ(parsed->device_type, c.type) << c.text;
    }
    EXPECT_EQ(to_json(AudioDevice{"Mic", DeviceDirection::Output}).dump(),
              R"({"name":"Mic","device_type":"Output"})");
}

// The first step that can tell decides: the transport, then words in the name, then the latency,
// which is buffer divided by rate. 512 at 48000 is 10.7 ms and 512 at 44100 is 11.6 ms, both
// Wired; 1024 at 48000 is 21.3 ms, Unknown. 2400 at 48000 is 50 ms and still Unknown, while 2401
// is just above and Bluetooth, as is 512 at 8000 with 64 ms. A zero buffer or rate gives no
// latency, so it ends as Unknown unless the name has settled it.
TEST(InputDeviceKind, TransportThenNameThenLatency) {
    SimPlatform platform;
    platform.add_device(sim_device("usb", "AirPods USB Dongle", true, false, TransportType::Usb));
    platform.add_device(sim_device("bt", "Desk Mic", true, false, TransportType::Bluetooth));
    platform.add_device(sim_device("virt", "Jabra Loop", true, false, TransportType::Virtual));
    platform.add_device(
        sim_device("dup", "Desk Mic", true, false, TransportType::Usb));  // only the first counts
    struct Case {
        std::string name;
        std::uint32_t buffer, rate;
        InputDeviceKind kind;
    } cases[] = {
        {"AirPods USB Dongle", 512, 48000, InputDeviceKind::Wired},  // transport before name
        {"Desk Mic", 512, 48000, InputDeviceKind::Bluetooth},
        {"Jabra Loop", 512, 48000, InputDeviceKind::Bluetooth},  // unknown transport falls to the words
        {"Jabra Evolve", 512, 48000, InputDeviceKind::Bluetooth},
        {"BlackHole 2ch", 512, 48000, InputDeviceKind::Wired},
        {"Studio BT Mic", 512, 48000, InputDeviceKind::Bluetooth},
        {"AirPods Pro", 0, 0, InputDeviceKind::Bluetooth},
        {"Acme Mic", 512, 48000, InputDeviceKind::Wired},
        {"Acme Mic", 512, 0, InputDeviceKind::Unknown},
        {"Acme Mic", 0, 48000, InputDeviceKind::Unknown},
        {"Acme Mic", 512, 24000, InputDeviceKind::Unknown},
        {"Acme Mic", 1024, 48000, InputDeviceKind::Unknown},
        {"Acme Mic", 2400, 48000, InputDeviceKind::Unknown},  // exactly 50 ms
        {"Acme Mic", 2401, 48000, InputDeviceKind::Bluetooth},
        {"Acme Mic", 512, 8000, InputDeviceKind::Bluetooth},
        {"Acme Mic", 512, 44100, InputDeviceKind::Wired},
        {"VirtualMic", 512, 48000, InputDeviceKind::Wired},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_input_device_kind(&platform, c.name, c.buffer, c.rate), c.kind)
            << c.name << " " << c.buffer << "@" << c.rate;

    // A failed listing passes over the transport step.
    platform.fail_listings("boom", -1);
    // The table above gave Bluetooth for these same values, from the transport. Without it the
    // name has no telling word, and 10.7 ms makes it Wired.
    EXPECT_EQ(detect_input_device_kind(&platform, "Desk Mic", 512, 48000), InputDeviceKind::Wired);
}

// Inputs come first, then outputs, each in the order they were added, except that outputs named as
// speakers move to the end. Those are listed once per name, so the second Desk Speakers is
// dropped, while the equal HDMI and Twin Mic entries are both kept. A device with both directions
// appears once in each part.
TEST(ListAudioDevices, OrderDirectionsAndDuplicates) {
    SimPlatform platform;
    platform.add_device(sim_device("1", "MacBook Pro Microphone", true, false));
    platform.add_device(sim_device("2", "MacBook Pro Speakers", false, true));
    platform.add_device(sim_device("3", "USB Headset", true, true));
    platform.add_device(sim_device("4", std::nullopt, true, true));  // unreadable: skipped everywhere
    platform.add_device(sim_device("5", "Desk Speakers", false, true));
    platform.add_device(sim_device("6", "Desk Speakers", false, true));
    platform.add_device(sim_device("7", "HDMI", false, true));
    platform.add_device(sim_device("8", "HDMI", false, true));
    platform.add_device(sim_device("9", "Twin Mic", true, false));
    platform.add_device(sim_device("10", "Twin Mic", true, false));

    auto listed = list_audio_devices(platform);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> got;
    for (const auto& d : *listed)
        got.push_back(d.name + "/" + std::string(configuration::device_type_name(d.device_type)));
    EXPECT_EQ(got,
              (std::vector<std::string>{"MacBook Pro Microphone/Input", "USB Headset/Input", "Twin Mic/Input",
                                        "Twin Mic/Input", "USB Headset/Output", "HDMI/Output", "HDMI/Output",
                                        "MacBook Pro Speakers/Output", "Desk Speakers/Output"}));
}

// One call makes three listings: inputs, outputs, and a final one that brings the speakers. The
// last argument of fail_listings is how many listings pass before the failure, so 0, 1 and 2 hit
// them in turn. Each forced failure is used up by its call, which is why the full listing later
// succeeds without a reset.
TEST(ListAudioDevices, ListingFailures) {
    SimPlatform platform;
    platform.add_device(sim_device("1", "Mic", true, false));
    platform.add_device(sim_device("2", "Room Speakers", false, true));

    platform.fail_listings("listing failed", 1);  // the inputs' listing
    auto first = list_audio_devices(platform);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "listing failed");

    platform.fail_listings("listing failed", 1, 1);  // the outputs' listing
    EXPECT_FALSE(list_audio_devices(platform));

    // The final listing's failure is ignored: the speakers are missing, and that is all.
    platform.fail_listings("listing failed", 1, 2);
    auto partial = list_audio_devices(platform);
    ASSERT_TRUE(partial) << partial.error();
    ASSERT_EQ(partial->size(), 1u);
    EXPECT_EQ((*partial)[0].name, "Mic");

    auto full = list_audio_devices(platform);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 2u);

    platform.set_available(false);
    auto unavailable = list_audio_devices(platform);
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error(), "audio system unavailable");
}

// Two devices share the name Headset, so only the direction can tell them apart. The name must
// match in case too: "headset" finds nothing.
TEST(GetDeviceAndConfig, FindsByDirectionAndName) {
    SimPlatform platform;
    platform.add_device(sim_device("in", "Headset", true, false, TransportType::Usb, 16000, 1));
    auto out = sim_device("out", "Headset", false, true, TransportType::Usb, 44100, 2);
    // The device is still found by its output direction; only its config is unreadable, and the
    // platform's own error text must come through behind the prefix.
    out.output_config.reset();
    out.output_config_error = "no stream";
    platform.add_device(out);
    auto u16 = sim_device("u16", "Old Mic", true, false);
    u16.input_config->format = SampleFormat::U16;
    platform.add_device(u16);

    auto input = get_device_and_config(platform, {"Headset", DeviceDirection::Input});
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->device.uid, "in");
    EXPECT_EQ(input->config.sample_rate_hz, 16000u);

    auto output = get_device_and_config(platform, {"Headset", DeviceDirection::Output});
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), "Failed to get output config: no stream");

    auto old = get_device_and_config(platform, {"Old Mic", DeviceDirection::Input});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->config.format, SampleFormat::U16);  // reported as is; the capture decides

    auto missing = get_device_and_config(platform, {"headset", DeviceDirection::Input});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Device not found: headset");
    EXPECT_FALSE(get_device_and_config(platform, {"Old Mic", DeviceDirection::Output}));
}

// The first device has MacBook in its name but is passed over as Bluetooth, and the third is an
// output, so the fourth is the first that fits.
TEST(FindBuiltinInputDevice, PatternsAndExclusions) {
    SimPlatform platform;
    platform.add_device(sim_device("1", "Bluetooth MacBook Headset", true, false));
    platform.add_device(sim_device("2", "AirPods Pro", true, false));
    platform.add_device(sim_device("3", "HDA Intel PCH Speakers", false, true));  // not an input
    platform.add_device(sim_device("4", "MacBook Pro Microphone", true, false));
    platform.add_device(sim_device("5", "Realtek Audio", true, false));
    auto found = find_builtin_input_device(platform);
    ASSERT_TRUE(found);
    // The result has two layers: the outer one tells whether the search could run, the inner one
    // whether it found a device. Finding none is a success with an empty inner value, as the
    // second platform shows.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->name, "MacBook Pro Microphone");

    SimPlatform none;
    none.add_device(sim_device("1", "AirPods Pro", true, false));
    auto nothing = find_builtin_input_device(none);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

// AirPods are the default in both directions, but only the microphone is replaced.
TEST(SafeRecordingDevices, BluetoothMicrophoneGivesWayToBuiltIn) {
    SimPlatform platform;
    platform.add_device(sim_device("pods", "AirPods", true, true, TransportType::Bluetooth));
    platform.add_device(sim_device("mbp", "MacBook Pro Microphone", true, false, TransportType::BuiltIn));
    platform.set_default_input("pods");
    platform.set_default_output("pods");
    auto pair = get_safe_recording_devices_macos(platform);
    ASSERT_TRUE(pair) << pair.error();
    ASSERT_TRUE(pair->microphone);
    EXPECT_EQ(pair->microphone->name, "MacBook Pro Microphone");
    ASSERT_TRUE(pair->system);
    EXPECT_EQ(pair->system->name, "AirPods");  // a Bluetooth output is kept
    EXPECT_EQ(pair->system->device_type, DeviceDirection::Output);

    // No built-in microphone: the Bluetooth one is used anyway.
    SimPlatform only_pods;
    only_pods.add_device(sim_device("pods", "AirPods", true, true, TransportType::Bluetooth));
    only_pods.set_default_input("pods");
    auto fallback = get_safe_recording_devices_macos(only_pods);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->microphone->name, "AirPods");
    // The AirPods have an output side too, but no default output was set, and none is picked in
    // its place.
    EXPECT_FALSE(fallback->system);

    // The built-in search's listing fails: the whole choice fails.
    only_pods.fail_listings("enumeration failed", -1);
    // The same platform gave a pair just before, so the fallback to the Bluetooth microphone
    // covers a search that finds nothing, not one that fails.
    auto failed = get_safe_recording_devices_macos(only_pods);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "enumeration failed");
}

// A missing default leaves its side empty without an error. A default whose name cannot be read
// counts as missing too, and does not take the other side with it. Only an unavailable platform
// fails the whole call, even with both defaults set.
TEST(SafeRecordingDevices, MissingDefaultsAndUnreadableNames) {
    SimPlatform platform;
    auto pair = get_safe_recording_devices_macos(platform);
    ASSERT_TRUE(pair);
    EXPECT_FALSE(pair->microphone);
    EXPECT_FALSE(pair->system);

    platform.add_device(sim_device("mic", std::nullopt, true, false));
    platform.add_device(sim_device("spk", "Speakers", false, true));
    platform.set_default_input("mic");
    platform.set_default_output("spk");
    pair = get_safe_recording_devices_macos(platform);
    ASSERT_TRUE(pair);
    EXPECT_FALSE(pair->microphone);
    ASSERT_TRUE(pair->system);
    EXPECT_EQ(pair->system->name, "Speakers");

    platform.set_available(false);
    auto down = get_safe_recording_devices_macos(platform);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "audio system unavailable");
}

}  // namespace
}  // namespace tavelo::audio
