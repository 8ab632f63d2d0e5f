/*
 * Checks how changes in the set of recording programs turn into watcher events, first for the
 * debounce rule alone and then for a whole watcher on a simulated platform. The debounce test
 * feeds made-up time points, so it never sleeps. In the watcher tests a new process list set on
 * the platform leads to a callback into an EventLog, which queues the event under a mutex until
 * the test takes it. Settings go in before start, because a running watcher keeps those it started
 * with.
 */
#include "watch/mic_watcher.h"
#include "audio/platform/sim_platform.h"
#include "watch/activity_listener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavelo::watch {
using namespace tavelo::audio;  // the simulated platform and devices the watchers run on
namespace {
using namespace std::chrono_literals;

// Each step is a notification at `at` with the state the platform then shows.
struct Step {
    std::chrono::milliseconds at;
    bool active;
    bool accepted;
};

// Times are offsets from the start, with 2000 ms needed for an activation and 5000 ms for going
// idle. After an activation accepted at 2500 ms, idle at 5500 ms is too early (3000 ms) and idle
// at 7500 ms is just in time (5000 ms), since the bound itself counts. A dropped change leaves the
// accepted state as it was, so the same change can still be accepted when seen again later.
TEST(DebounceState, ChangesAreAcceptedOnlyAfterTheIntervalSinceTheLastAcceptedOne) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"activation inside the interval from the start is dropped", {{1000ms, true, false}}},
        {"a dropped activation is not taken up by the same state going idle",
         {{1000ms, true, false}, {1500ms, false, false}}},
        {"a later sighting after the interval is accepted", {{1000ms, true, false}, {2500ms, true, true}}},
        {"activation exactly at the interval", {{2000ms, true, true}}},
        {"idle 3 s after an activation is never reported", {{2500ms, true, true}, {5500ms, false, false}}},
        {"idle 5 s after an activation is reported", {{2500ms, true, true}, {7500ms, false, true}}},
        {"the interval counts from the last accepted change, not the first sighting",
         {{2000ms, true, true}, {3000ms, false, false}, {6000ms, false, false}, {7000ms, false, true}}},
        {"a repeated state is no change", {{3000ms, true, true}, {9000ms, true, false}}},
    };
    for (const auto& c : cases) {
        auto start = DebounceState::Clock::time_point{};
        DebounceState state(start, 2000ms, 5000ms);
        for (const auto& step : c.steps)
            EXPECT_EQ(state.observe(step.active, start + step.at), step.accepted)
                << c.name << " at " << step.at.count();
    }
}

ProcessInfo client(std::int32_t pid, std::string name, bool input, bool output = false, bool own = false) {
    return {pid, std::move(name), input, output, own};
}

// Events the watcher reports, waited for one by one.
class EventLog {
public:
    // The callback captures this, so the log must outlive the last event sent to it. The lock is
    // released before the notify, so a woken waiter does not run into a mutex that is still held.
    MicWatcherCallback callback() {
        return new_mic_watcher_callback([this](const MicWatcherEvent& event) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(event);
            }
            arrived_.notify_all();
        });
    }
    // Removes and returns the oldest event, or gives nullopt when none comes within the patience.
    // The predicate is tested before sleeping, so an event that arrived earlier is returned at
    // once.
    std::optional<MicWatcherEvent> next(std::chrono::milliseconds patience = 10s) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, patience, [&] { return !events_.empty(); })) return std::nullopt;
        auto event = events_.front();
        events_.pop_front();
        return event;
    }
    // Counts what has not been taken yet, without waiting for more.
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<MicWatcherEvent> events_;
};

class MicWatcherSim : public ::testing::Test {
protected:
    void SetUp() override {
        MicWatcherSettings settings;
        // With both intervals at 0 a change is accepted at once, so the watcher tests need no
        // sleeps between changes.
        settings.debounce_activate_ms = 0;
        settings.debounce_deactivate_ms = 0;
        // An entry need not be the whole name, but its case counts: "Muted" covers "Muted
        // Recorder", while "Tavelo" does not cover "tavelo helper".
        settings.ignored_apps = {"Tavelo", "Muted"};
        watcher.set_settings(settings);
    }
    std::shared_ptr<SimPlatform> platform = std::make_shared<SimPlatform>();
    MicrophoneWatcher watcher;
    EventLog log;
};

TEST_F(MicWatcherSim, OnlyOtherUnignoredRecordersCountAndAreNamed) {
    watcher.start(platform, log.callback());
    // Each row is applied in turn; an event is expected only where the row names one. A row that should
    // give none is followed by the next expected event, so a wrong one would show up first.
    struct Row {
        const char* what;
        std::vector<ProcessInfo> processes;
        std::optional<MicWatcherEvent::Kind> event;
        std::vector<std::string> apps;
    } rows[] = {
        {"our own capture", {client(10, "tavelo", true, false, true)}, std::nullopt, {}},
        {"an ignored app",
         {client(10, "tavelo", true, false, true), client(11, "Muted Recorder", true)},
         std::nullopt,
         {}},
        {"a player only", {client(12, "Player", false, true)}, std::nullopt, {}},
        {"another recorder and a nameless one",
         {client(10, "tavelo", true, false, true), client(13, "Probe", true), client(4242, "", true),
          client(14, "Tavelo Agent", true)},
         MicWatcherEvent::Kind::Activated,
         {"Probe", "Process 4242"}},
        {"others stop, our own capture goes on",
         {client(10, "tavelo", true, false, true)},
         MicWatcherEvent::Kind::Deactivated,
         {}},
        {"a lower-case product name is not ignored",
         {client(15, "tavelo helper", true)},
         MicWatcherEvent::Kind::Activated,
         {"tavelo helper"}},
    };
    for (const auto& row : rows) {
        platform->set_processes(row.processes);
        // No wait is needed here: had the "Muted Recorder" row given an event, next() in the
        // fourth row would return that one and the comparison of apps would fail.
        if (!row.event) continue;
        auto event = log.next();
        ASSERT_TRUE(event) << row.what;
        EXPECT_EQ(event->kind, *row.event) << row.what;
        EXPECT_EQ(event->apps, row.apps) << row.what;
    }
    watcher.stop();
    EXPECT_EQ(log.pending(), 0u);
}

TEST_F(MicWatcherSim, InUseAtTheStartGivesNoActivationAndStopEndsTheReports) {
    platform->set_processes({client(20, "Probe", true)});
    // The recorder is there before the start and is taken as the starting state. If it were
    // reported, an Activated event would come ahead of the Deactivated one expected below.
    watcher.start(platform, log.callback());
    EXPECT_TRUE(watcher.is_running());
    platform->set_processes({});
    auto event = log.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, MicWatcherEvent::Kind::Deactivated);

    watcher.stop();
    EXPECT_FALSE(watcher.is_running());
    EXPECT_FALSE(watcher.status().is_running);
    platform->set_processes({client(20, "Probe", true)});
    platform->set_processes({});
    EXPECT_EQ(log.pending(), 0u);
}

TEST_F(MicWatcherSim, StartTwiceStopIdleStatusAndSettings) {
    watcher.stop();  // idle: nothing changes
    EXPECT_FALSE(watcher.is_running());
    EventLog second;
    watcher.start(platform, log.callback());
    watcher.start(platform, second.callback());  // dropped
    EXPECT_TRUE(watcher.status().is_running);

    auto settings = watcher.settings();
    settings.ignored_apps = {"Probe"};
    watcher.set_settings(settings);  // only at the next start
    platform->set_processes({client(30, "Probe", true)});
    // Probe is still reported, so the running watcher goes by the ignore list it started with;
    // otherwise next() would give nullopt after 10 s.
    ASSERT_TRUE(log.next());
    EXPECT_EQ(second.pending(), 0u);

    watcher.update_status(true, {"Probe"});
    auto status = watcher.status();
    EXPECT_TRUE(status.is_mic_active);
    EXPECT_EQ(status.active_apps, std::vector<std::string>{"Probe"});
    ASSERT_TRUE(status.last_activation);
    EXPECT_NE(status.last_activation->find("+00:00"), std::string::npos);
    // Going idle clears the active flag but keeps the time of the last activation.
    watcher.update_status(false, {});
    EXPECT_FALSE(watcher.status().is_mic_active);
    EXPECT_EQ(watcher.status().last_activation, status.last_activation);
    watcher.stop();
}

TEST_F(MicWatcherSim, NoSoundServerAtTheStartThenItComes) {
    platform->set_available(false);
    watcher.start(platform, log.callback());
    EXPECT_TRUE(watcher.is_running());
    platform->set_available(true);
    // The state found when the server arrives is adopted silently; the changes after it are reported.
    // When the watcher finds the server is its own affair, so the recorder comes and goes until it does.
    std::optional<MicWatcherEvent> event;
    for (int i = 0; i < 100 && !event; ++i) {
        // Even turns show the recorder, odd turns an empty list. If the watcher adopts the state
        // with Probe in it, the first event is a Deactivated, otherwise an Activated, so either
        // kind will do. With 100 turns of 100 ms the loop gives up after about 10 s.
        platform->set_processes(i % 2 ? std::vector<ProcessInfo>{} : std::vector{client(40, "Probe", true)});
        event = log.next(100ms);
    }
    ASSERT_TRUE(event);
    watcher.stop();
}

}  // namespace
}  // namespace tavelo::watch
