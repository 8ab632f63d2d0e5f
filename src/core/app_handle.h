#pragma once

#include "core/event_bus.h"
#include "core/main_loop.h"
#include "core/managed_registry.h"
#include "core/runtime.h"
#include "core/shell_mode.h"
#include "util/result.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace tavelo::core {

// The window `main`, where the transport has one (desktop only).
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void eval_script(const std::string& script) = 0;  // main thread only
    virtual void show_and_focus() = 0;                        // main thread only
    virtual void close() = 0;                                 // main thread only; as its close button does
};

// The application handle commands and tasks receive: events, managed objects, runtime, main thread.
class AppHandle {
public:
    AppHandle(ShellMode mode, MainLoop& main_loop, Runtime& runtime)
        : mode_(mode), main_loop_(main_loop), runtime_(runtime) {}

    ShellMode mode() const { return mode_; }
    EventBus& events() { return events_; }
    ManagedRegistry& managed() { return managed_; }
    Runtime& runtime() { return runtime_; }
    MainLoop& main_loop() { return main_loop_; }

    void emit(std::string_view name, const util::Json& payload) { events_.emit(name, payload); }

    // Null outside the desktop transport.
    WindowControl* window() { return window_.load(); }
    void set_window(WindowControl* window) { window_.store(window); }

    // $XDG_DATA_HOME/com.tavelo.ai, the shell's app data folder.
    util::Result<std::filesystem::path> app_data_dir() const;

    // Ends the process from the main loop (tray quit, page process control).
    void exit(int code);
    void set_exit_handler(std::function<void(int)> handler) { exit_handler_ = std::move(handler); }

private:
    ShellMode mode_;
    MainLoop& main_loop_;
    Runtime& runtime_;
    EventBus events_;
    ManagedRegistry managed_;
    std::atomic<WindowControl*> window_{nullptr};
    std::function<void(int)> exit_handler_;
};

}  // namespace tavelo::core
