#include "scorecards/live_runs.h"

namespace tavelo::scorecards {

void LiveRuns::Claim::release() {
    if (!owner_) return;  // moved from, or released
    {
        std::lock_guard lock(owner_->mutex_);
        keys_->erase(key_);
    }
    owner_.reset();
}

std::optional<LiveRuns::Claim> LiveRuns::claim(std::set<std::string>& keys, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (!keys.insert(key).second) return std::nullopt;
    return Claim(shared_from_this(), &keys, key);
}

std::optional<LiveRuns::Claim> LiveRuns::claim_meeting(const std::string& meeting_id) {
    return claim(meetings_, meeting_id);
}

std::optional<LiveRuns::Claim> LiveRuns::claim_section(const std::string& section_id) {
    return claim(sections_, section_id);
}

bool LiveRuns::meeting_running(const std::string& meeting_id) const {
    std::lock_guard lock(mutex_);
    return meetings_.contains(meeting_id);
}

bool LiveRuns::section_running(const std::string& section_id) const {
    std::lock_guard lock(mutex_);
    return sections_.contains(section_id);
}

}  // namespace tavelo::scorecards
