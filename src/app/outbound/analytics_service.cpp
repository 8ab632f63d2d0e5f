/*
 * Collects analytics events in a bounded queue and posts them in batches from a background thread.
 * The constructor fixes the configuration and URL and starts the thread; enqueue adds events and
 * wakes it, and the destructor tells it to stop without waiting. Service and thread share one
 * Shared object, whose mutex guards the queue and the stop flag and is released during each
 * request.
 */
#include "app/outbound/analytics_service.h"

#include "core/logging/log.h"
#include "util/own_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using tavelo::util::Json;

namespace tavelo::app::outbound {

using net::ensure_curl_initialized;
using tavelo::net::http_post;
using tavelo::net::TransferSettings;
namespace {
constexpr std::string_view kLogTarget = "app_lib::analytics";
constexpr std::chrono::milliseconds kSendTimeout{30'000};
}  // namespace

struct AnalyticsService::Shared {
    // Written before the thread starts and not changed afterwards, which is why the thread may
    // read it without the mutex while it sends.
    AnalyticsServiceConfig config;
    TransferSettings http;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Json> queue;
    bool stopping = false;
};

AnalyticsService::AnalyticsService(AnalyticsServiceConfig config) : shared_(std::make_shared<Shared>()) {
    shared_->config = std::move(config);
    // Trailing slashes go first, so a host ending in "/" or "//" still gives a single slash before
    // "batch/".
    std::string host = shared_->config.host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    const std::string url = host + "/batch/";
    ensure_curl_initialized();
    // Detached on purpose: a batch in flight cannot be aborted and may take kSendTimeout, which must not
    // hold up the exit; the thread shares only `shared_`, so it may outlive the service.
    util::start_thread("analytics", [shared = shared_, url] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            // Stopping wins over a filled queue: events still waiting here are dropped, not sent.
            if (shared->stopping) return;
            // Gather what arrives within the batch window, then send it as one request.
            shared->wake.wait_for(lock, shared->config.batch_window, [&] {
                // With the defaults, 250 waiting events go out as 100 and 100 at once, then the
                // last 50 after up to a second, unless more arrive.
                return shared->stopping || shared->queue.size() >= shared->config.max_batch;
            });
            Json batch = Json::array();
            while (!shared->queue.empty() && batch.size() < shared->config.max_batch) {
                batch.push_back(std::move(shared->queue.front()));
                shared->queue.pop_front();
            }
            // The request may last kSendTimeout; holding the mutex that long would block enqueue
            // and the destructor.
            lock.unlock();
            Json body{{"api_key", shared->config.api_key}, {"batch", std::move(batch)}};
            auto sent =
                http_post(shared->http, url, {"Content-Type: application/json"}, body.dump(), kSendTimeout);
            if (!sent)
                LOG_DEBUG("Analytics batch not delivered: {}", sent.error());
            else if (sent->status >= 300)
                LOG_DEBUG("Analytics batch refused with HTTP {}", sent->status);
            lock.lock();
        }
    }).detach();
}

AnalyticsService::~AnalyticsService() {
    {
        std::lock_guard lock(shared_->mutex);
        // Set under the mutex so that the change cannot fall between the thread's test of the flag
        // and its sleep, which would lose the wake-up.
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
}

void AnalyticsService::enqueue(Json event) {
    {
        std::lock_guard lock(shared_->mutex);
        // A full queue drops the new event and keeps the older ones, so a dead network cannot make
        // memory grow.
        if (shared_->queue.size() >= shared_->config.max_queued) return;
        shared_->queue.push_back(std::move(event));
    }
    shared_->wake.notify_all();
}

}  // namespace tavelo::app::outbound
