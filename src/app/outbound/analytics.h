#pragma once

#include "recording/meeting_ended_figures.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tavelo::app::analytics {

using recording::MeetingEndedFigures;

// The handle held in ANALYTICS_CLIENT while analytics is on.
class AnalyticsClient {
public:
    explicit AnalyticsClient(bool enabled) : enabled_(enabled) {}

    bool enabled() const { return enabled_; }
    void set_distinct_id(std::string id);
    std::optional<std::string> distinct_id() const;

    // Sends `properties` (an object; anything else adds none) as texts, then app_version and timestamp.
    void capture_event(std::string_view event, const std::string& distinct_id,
                       const util::Json& properties) const;
    void track_meeting_ended(const MeetingEndedFigures& figures) const;

private:
    mutable std::shared_mutex distinct_id_mutex_;
    std::optional<std::string> distinct_id_;
    bool enabled_;
};

// The five operations behind the pages' commands.
void init_analytics();
void disable_analytics();
bool is_analytics_enabled();
util::Result<void> set_analytics_distinct_id(std::string distinct_id);
// Also called when a recording stops, through the hook the composition root installs.
util::Result<void> track_meeting_ended(const MeetingEndedFigures& figures);

// A property value as text: strings unchanged, numbers in shortest form (3600.0 keeps ".0"), booleans as
// true/false, anything else as compact JSON.
std::string property_text(const util::Json& value);
// Current UTC time, RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string rfc3339_utc_now();

}  // namespace tavelo::app::analytics
