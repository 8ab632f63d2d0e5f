#pragma once

#include "net/http_post.h"
#include "util/json.h"

#include <chrono>
#include <memory>
#include <string>

namespace tavelo::app::outbound {

struct AnalyticsServiceConfig {
    std::string host;     // PostHog-compatible capture host
    std::string api_key;  // the project key; never logged
    std::chrono::milliseconds batch_window{1000};
    std::size_t max_batch = 100;
    std::size_t max_queued = 1000;  // events beyond this are dropped
};

// The analytics-service client: queues events and sends them in batches from its own thread.
// Delivery failures stay here; callers never see them.
class AnalyticsService {
public:
    explicit AnalyticsService(AnalyticsServiceConfig config);
    ~AnalyticsService();
    AnalyticsService(const AnalyticsService&) = delete;
    AnalyticsService& operator=(const AnalyticsService&) = delete;

    // {"event", "distinct_id", "properties", "timestamp"}
    void enqueue(util::Json event);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavelo::app::outbound
