/*
 * Runs tasks on two thread pools and delayed ones through timers on a small io_context. Each task
 * goes through run_guarded(), so an exception is logged and passed to the failure hook instead of
 * ending the pool thread.
 */
#include "core/runtime.h"

#include "core/logging/log.h"
#include "core/logging/panic_hook.h"
#include "util/own_thread.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <utility>

namespace tavelo::core {
namespace {
constexpr std::string_view kLogTarget = "app_lib::runtime";
std::function<void(const std::string&)> g_task_failure_hook;
}  // namespace

void Runtime::set_task_failure_hook(std::function<void(const std::string&)> hook) {
    g_task_failure_hook = std::move(hook);
}

void run_guarded(const std::function<void()>& task) noexcept {
    // Pool threads are made inside asio; their first task gives them a stack for an overflow's report.
    thread_local bool has_alternate_stack = false;
    if (!std::exchange(has_alternate_stack, true)) logging::panic_hook::ensure_alternate_signal_stack();
    try {
        task();
    } catch (const std::exception& e) {
        LOG_ERROR("Task failed: {}", e.what());
        if (g_task_failure_hook) g_task_failure_hook(e.what());
    } catch (...) {
        LOG_ERROR("Task failed: unknown panic");
        // The hook must not throw: leaving this noexcept function by exception calls
        // std::terminate.
        if (g_task_failure_hook) g_task_failure_hook("unknown panic");
    }
}

// The work guard keeps io_.run() from returning while no timer is pending.
Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : work_(asio::make_work_guard(io_)), tasks_(worker_threads), blocking_(blocking_threads) {
    // Timers live on a small io_context; their handlers hand the work to the task pool.
    for (int i = 0; i < 2; ++i) io_threads_.push_back(util::start_thread("timers", [this] { io_.run(); }));
}

// Timer threads are joined first, so no expiring timer can spawn into a stopping pool. Stopping
// the pools drops queued tasks; joining waits for running ones.
Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : io_threads_) t.join();
    tasks_.stop();
    blocking_.stop();
    tasks_.join();
    blocking_.join();
}

void Runtime::spawn(std::function<void()> task) {
    asio::post(tasks_, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
    asio::post(blocking_, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    // The handler holds the timer's shared pointer, since destroying the timer would cancel the
    // wait. A cancelled wait drops the task.
    timer->async_wait([this, timer, task = std::move(task)](const std::error_code& ec) mutable {
        if (!ec) spawn(std::move(task));
    });
}

}  // namespace tavelo::core
