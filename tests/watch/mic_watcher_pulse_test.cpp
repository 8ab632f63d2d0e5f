// The microphone watcher against the test peers' PulseAudio, with other programs recording through
// parec. Skipped without TAVELO_PEERS_ENV.

#include "audio/platform/pulse_platform.h"
#include "audio_test_support.h"
#include "meeting_files/ffmpeg/child_process.h"
#include "tests/support/needed_programs.h"
#include "tests/support/temp_dir.h"
#include "watch/mic_watcher.h"
#include "watch/system_detector.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tavelo::watch {
using namespace tavelo::audio;  // the simulated platform and devices the watchers run on
namespace testing = tavelo::audio::testing;
namespace {
using namespace std::chrono_literals;
using meeting_files::ffmpeg::ChildProcess;
using meeting_files::ffmpeg::StdinMode;

// Queues what the watcher reports on its side until the test asks for it, in order of arrival. An
// unexpected event is therefore not lost: it comes out of next() ahead of the expected one and
// fails the comparison there.
class Events {
public:
    MicWatcherCallback callback() {
        return new_mic_watcher_callback([this](const MicWatcherEvent& event) {
            {
                // The lock covers the push alone and is released before the notify, so a woken
                // waiter can take the mutex at once.
                std::lock_guard lock(mutex_);
                events_.push_back(event);
            }
            arrived_.notify_all();
        });
    }
    // Removes and returns the oldest event, at once if one is already queued. An empty result
    // means that none came within the given time; the default of 15 s leaves ample room beyond the
    // 2 s and 5 s intervals.
    std::optional<MicWatcherEvent> next(std::chrono::milliseconds patience = 15s) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, patience, [&] { return !events_.empty(); })) return std::nullopt;
        auto event = events_.front();
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<MicWatcherEvent> events_;
};

// Another program recording from the default source under `name`.
ChildProcess recorder(const std::string& name) {
    // The application name property is what the watcher reports and what the ignored names are
    // matched against. The recorded sound itself is thrown away.
    auto child = ChildProcess::spawn("/usr/bin/parec", {"--property=application.name=" + name, "/dev/null"},
                                     StdinMode::Closed);
    EXPECT_TRUE(child) << child.error();
    return std::move(child).value();
}

TEST(MicWatcherPulse, AnotherRecorderIsReportedOursAndIgnoredOnesAreNot) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    auto platform = std::make_shared<PulsePlatform>();
    MicrophoneWatcher watcher;
    MicWatcherSettings settings;  // the default intervals, 2 s and 5 s
    // "Muted" is only a part of "Muted Recorder", the name used below, so this also checks that an
    // ignored entry need not be the whole name.
    settings.ignored_apps = {"Tavelo", "Muted"};
    watcher.set_settings(settings);
    Events events;
    watcher.start(platform, events.callback());

    // Our own capture of the default source, and an ignored recorder, both past the activation interval.
    auto mic = platform->default_input_device();
    // The first check is for a failed query, the second for a server that has no default source.
    ASSERT_TRUE(mic && *mic);
    CaptureRequest request;
    request.device_uid = (*mic)->uid;
    auto own = platform->open_capture(request, {[](auto...) {}, [](auto&) {}});
    ASSERT_TRUE(own) << own.error();
    // Half a second more than the activation interval, so a capture wrongly counted would already
    // have queued an event before the next recorder starts.
    std::this_thread::sleep_for(2500ms);
    auto muted = recorder("Muted Recorder");
    std::this_thread::sleep_for(2500ms);

    auto probe = recorder("Probe");
    // The first event of the whole test. One caused by our own capture or by the muted recorder
    // would be returned here in place of Probe's.
    auto activated = events.next();
    ASSERT_TRUE(activated);
    EXPECT_EQ(activated->kind, MicWatcherEvent::Kind::Activated);
    EXPECT_EQ(activated->apps, std::vector<std::string>{"Probe"});

    // Ours and the ignored one keep recording; only the end of Probe's recording counts.
    std::this_thread::sleep_for(5500ms);
    probe.kill();
    auto deactivated = events.next();
    // Our capture and the muted recorder are still open, so a watcher that counted either would
    // see the microphone in use and report nothing.
    ASSERT_TRUE(deactivated);
    EXPECT_EQ(deactivated->kind, MicWatcherEvent::Kind::Deactivated);

    watcher.stop();
    muted.kill();
}

TEST(SystemAudioDetectorPulse, AnotherPlayerStartsAndStopsSystemAudio) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    tavelo::testing::TempDir dir;
    const auto wav = (dir.path() / "speech.wav").string();
    ASSERT_EQ(testing::run_command("espeak-ng -w '" + wav + "' 'The call is about to begin, please wait.'"),
              0);

    auto platform = std::make_shared<PulsePlatform>();
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SystemAudioEvent> events;
    // Declared after the mutex, the condition and the list that its callback uses, so it is
    // destroyed before them, also when a failed assertion leaves the test early.
    SystemAudioDetector detector;
    detector.start(platform, [&](const SystemAudioEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        arrived.notify_all();
    });
    std::this_thread::sleep_for(kSystemAudioDebounce + 200ms);  // past the interval from the start
    // paplay exits when the file has been played, so the sound has both begun and ended by the
    // next line, though the second event may still be on its way.
    ASSERT_EQ(testing::run_command("paplay --property=application.name=Player '" + wav + "'"), 0);
    {
        // The block gives the mutex back before the detector is stopped, so a callback still
        // waiting for it can finish.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 15s, [&] { return events.size() >= 2; }));
        EXPECT_EQ(events[0].kind, SystemAudioEvent::Kind::SystemAudioStarted);
        EXPECT_EQ(events[0].apps, std::vector<std::string>{"Player"});
        EXPECT_EQ(events[1].kind, SystemAudioEvent::Kind::SystemAudioStopped);
    }
    detector.stop();
}

// A sound server of the test's own on a private socket, so that restarting it leaves the peers alone.
class PrivateServer {
public:
    explicit PrivateServer(std::string socket) : socket_(std::move(socket)) {}
    // Needs PULSE_SERVER to point at the private socket already, as pactl finds its server through
    // it. Succeeds once the null source is the default, which also proves that the server answers;
    // gives up after 100 tries with 50 ms between them, about 5 s plus the time pactl takes.
    bool start() {
        // Without the default script the server has just these modules, a null sink and a null
        // source, so no sound hardware is needed. It also stays up while it has no clients.
        auto child = ChildProcess::spawn(
            "/usr/bin/pulseaudio",
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "--disable-shm", "--load=module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
             "--load=module-null-sink sink_name=s", "--load=module-null-source source_name=m"},
            StdinMode::Closed);
        if (!child) return false;
        server_.emplace(std::move(child).value());
        for (int i = 0; i < 100; ++i) {
            if (testing::run_command("pactl set-default-source m >/dev/null 2>&1") == 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Ends the server by destroying its child process object, and does nothing if there is none.
    // start() can then be called again on the same socket path.
    void kill() { server_.reset(); }

private:
    std::string socket_;
    std::optional<ChildProcess> server_;
};

TEST(MicWatcherPulseRestart, TheWatcherFindsARestartedServerWithoutAStorm) {
    TAVELO_NEED_PROGRAMS("pulseaudio", "parec");
    tavelo::testing::TempDir dir;
    const std::string socket = (dir.path() / "native").string();
    // Copies the value, since setenv may invalidate the pointer that getenv returned. An empty
    // optional means that the variable was not set, so it can be unset again rather than left as
    // an empty string.
    auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto old_server = keep("PULSE_SERVER"), old_bus = keep("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // the peers' server holds the bus name
    // Puts the environment back on every way out, a failed assertion included. Being declared
    // before the server, the platform and the watcher, it runs after they are destroyed.
    struct Restore {
        std::function<void()> f;
        ~Restore() { f(); }
    } restore{[&] {
        old_server ? (void)::setenv("PULSE_SERVER", old_server->c_str(), 1)
                   : (void)::unsetenv("PULSE_SERVER");
        old_bus ? (void)::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus->c_str(), 1)
                : (void)::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }};

    PrivateServer server(socket);
    ASSERT_TRUE(server.start());
    auto platform = std::make_shared<PulsePlatform>();
    MicrophoneWatcher watcher;
    // Both intervals are zero and no name is ignored, so events follow the changes without a
    // debounce.
    watcher.set_settings({true, 0, 0, {}});
    Events events;
    watcher.start(platform, events.callback());

    auto first = recorder("Before");
    auto activated = events.next();
    ASSERT_TRUE(activated);
    EXPECT_EQ(activated->apps, std::vector<std::string>{"Before"});

    // The server goes away with its recorder and comes back. An outage the watcher notices is adopted
    // silently; one shorter than its check may show as the one deactivation it is. Either way the next
    // recorder is reported, and nothing more.
    server.kill();
    first.kill();
    ASSERT_TRUE(server.start());
    std::optional<MicWatcherEvent> next;
    int deactivations = 0;
    // A recorder started before the watcher has found the new server may go unreported, so up to
    // ten are tried, each given 1.5 s to show up.
    for (int i = 0; i < 10 && !(next && next->kind == MicWatcherEvent::Kind::Activated); ++i) {
        auto again = recorder("After");
        next = events.next(1500ms);
        // The late end of "Before" is counted and set aside, then the same recorder gets another
        // 1.5 s to be reported.
        if (next && next->kind == MicWatcherEvent::Kind::Deactivated) {
            ++deactivations;
            next = events.next(1500ms);
        }
        again.kill();
    }
    // Counted over all the tries, so a watcher that kept reporting the outage would fail here.
    EXPECT_LE(deactivations, 1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, MicWatcherEvent::Kind::Activated);
    EXPECT_EQ(next->apps, std::vector<std::string>{"After"});
    watcher.stop();
    server.kill();
}

}  // namespace
}  // namespace tavelo::watch
