#pragma once

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::core {

// The shared async runtime: worker threads for command tasks and background work, timers,
// and a separate blocking pool for file, model and inference work.
class Runtime {
public:
    Runtime(std::size_t worker_threads, std::size_t blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Detached task. An exception that escapes ends that task only: it is logged and reported.
    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> task);
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

    asio::io_context& io() { return io_; }

    // Called with the text of an exception that escaped a task (crash-report bridge).
    static void set_task_failure_hook(std::function<void(const std::string&)> hook);

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> io_threads_;
    asio::thread_pool tasks_;
    asio::thread_pool blocking_;
};

// Runs `task`, catching what escapes it; shared by the runtime and the main loop.
void run_guarded(const std::function<void()>& task) noexcept;

}  // namespace tavelo::core
