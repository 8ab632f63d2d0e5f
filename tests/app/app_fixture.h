/*
 * Gives the shell's tests an application inside the test process: a main loop runs on its own
 * thread, commands go through the dispatcher, and the caller waits for each reply. The fakes take
 * the place of the window, the tray icon and the recorder, and log what they were asked. Calls,
 * replies and events may arrive on other threads, so each log is guarded by a mutex and handed out
 * as a copy. Commands must be in the registry before a test calls them.
 */
#pragma once

#include "app/tray/tray_icon.h"
#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/commands/dispatcher.h"
#include "core/queue_main_loop.h"
#include "recording/recording_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::testing {

// Waits until `done` holds (async work finishing), or gives up after a generous limit.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(20)) {
    // A steady clock, so that a change of the wall clock can neither shorten nor stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the deadline, since the condition may have become true during the last
    // sleep; with a limit of zero this is the single check.
    return done();
}

// What a command answered: the result when `ok` is true, the error otherwise. A call that got no
// answer in time looks like a failed one with the text "no reply".
struct Reply {
    bool ok = false;
    util::Json value;
};

// Scripts and the two bracketed markers share one list, so a test can check their order against
// each other.
class FakeWindow final : public core::WindowControl {
public:
    void eval_script(const std::string& script) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(script);
    }
    void show_and_focus() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("<show_and_focus>");
    }
    void close() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("<close>");
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Keeps each menu in the order it was set, not just the latest, so a test can see the intermediate
// updates too.
class FakeTrayIcon final : public app::tray::TrayIcon {
public:
    util::Result<void> set_menu(const app::tray::TrayMenu& menu) override {
        std::lock_guard lock(mutex_);
        menus_.push_back(menu);
        return {};
    }
    std::vector<app::tray::TrayMenu> menus() {
        std::lock_guard lock(mutex_);
        return menus_;
    }

private:
    std::mutex mutex_;
    std::vector<app::tray::TrayMenu> menus_;
};

// A pipeline whose outcome the test chooses; records what it was asked.
class FakeRecording final : public recording::RecordingService {
public:
    // The flags are atomic so that a test may set or read them while a command runs on another
    // thread.
    std::atomic<bool> recording{false};
    std::atomic<bool> paused{false};
    // When set, start, stop, pause and resume are still logged but fail with this text and leave
    // the flags as they were. It has no lock, so set it before the command runs or from
    // `during_start`.
    std::optional<std::string> fail_with;
    std::function<void()> during_start;  // runs inside a start, before the flag is set

    bool is_recording() const override { return recording; }
    bool is_paused() const override { return paused; }
    util::Result<void> start_with_devices_and_meeting(core::AppHandle&, std::optional<std::string> mic,
                                                      std::optional<std::string> system,
                                                      std::optional<std::string> meeting) override {
        // The first word of the log line tells the two ways of starting apart: "devices" here,
        // "smart" for a start by meeting name alone.
        return start("devices", mic, system, meeting);
    }
    util::Result<void> start_with_meeting_name(core::AppHandle&,
                                               std::optional<std::string> meeting) override {
        return start("smart", std::nullopt, std::nullopt, meeting);
    }
    util::Result<void> stop(core::AppHandle&, const std::string& save_path) override {
        note("stop " + save_path);
        if (fail_with) return util::make_error(*fail_with);
        recording = false;
        return {};
    }
    util::Result<void> pause(core::AppHandle&) override {
        note("pause");
        if (fail_with) return util::make_error(*fail_with);
        paused = true;
        return {};
    }
    util::Result<void> resume(core::AppHandle&) override {
        note("resume");
        if (fail_with) return util::make_error(*fail_with);
        paused = false;
        return {};
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Keeps absent and empty apart in the log: a start with mic "m", no system device and an empty
    // meeting name reads devices 'm' - ''.
    static std::string show(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; }
    // Both kinds of start end here. The hook runs after the call is logged and before `fail_with`
    // is read, with the mutex free, so it may look at calls() or choose the failure itself.
    util::Result<void> start(const std::string& road, const std::optional<std::string>& mic,
                             const std::optional<std::string>& system,
                             const std::optional<std::string>& meeting) {
        note(road + " " + show(mic) + " " + show(system) + " " + show(meeting));
        if (during_start) during_start();
        if (fail_with) return util::make_error(*fail_with);
        recording = true;
        return {};
    }
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// An application on a running main loop, with the shell's commands bound by `bind`.
class AppFixture {
public:
    // The exit handler and the listener are in place before the loop thread starts, so nothing the
    // loop does can go unrecorded.
    explicit AppFixture(core::ShellMode mode = core::ShellMode::Desktop) : app(mode, loop, runtime) {
        app.set_exit_handler([this](int code) { exit_code = code; });
        app.events().add_listener([this](std::string_view name, const util::Json& payload) {
            std::lock_guard lock(events_mutex_);
            events_.emplace_back(std::string(name), payload);
        });
        loop_thread_ = std::thread([this] { loop.run(); });
    }
    // The loop has to end and its thread be joined before the members go: the thread uses `loop`,
    // and destroying a joinable std::thread terminates the process.
    ~AppFixture() {
        loop.quit();
        loop_thread_.join();
    }

    // Runs `task` on the main loop and waits for it.
    void on_main(std::function<void()> task) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        loop.post([&] {
            task();
            // Notifying under the lock keeps the waiter from returning, and so from destroying `m`
            // and `cv`, while notify_all still uses them.
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        // Blocks the calling thread until the loop has run the task, so this must not be called
        // from the loop thread itself.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }

    // Dispatches on the main loop, then waits up to 60 seconds for the reply, which may come
    // during the dispatch or later from another thread. The wait checks the stored reply first, so
    // an early one is not lost.
    Reply call(const std::string& name, util::Json args = util::Json::object()) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Reply> reply;
        core::Invocation invocation;
        invocation.command = name;
        invocation.payload.object = std::move(args);
        invocation.app = &app;
        invocation.reply = core::ReplyChannel([&](bool ok, util::Json value) {
            std::lock_guard lock(m);
            reply = Reply{ok, std::move(value)};
            cv.notify_all();
        });
        on_main([&] { EXPECT_TRUE(dispatcher.dispatch_invocation(std::move(invocation))); });
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return reply.has_value(); });
        return reply.value_or(Reply{false, "no reply"});
    }

    std::vector<std::pair<std::string, util::Json>> events() {
        std::lock_guard lock(events_mutex_);
        return events_;
    }

    core::QueueMainLoop loop;
    // Declared after the runtime it refers to, so the runtime's tasks finish before the handle goes.
    core::AppHandle app;
    core::Runtime runtime{8, 2};
    core::CommandRegistry registry;
    // Built from the registry and the handle, so both are declared above it and outlive it.
    core::Dispatcher dispatcher{registry, app};
    // Stays -1 until the exit handler runs, which tells "no exit" from an exit with code 0.
    std::atomic<int> exit_code{-1};

private:
    std::thread loop_thread_;
    std::mutex events_mutex_;
    std::vector<std::pair<std::string, util::Json>> events_;
};

}  // namespace tavelo::testing
