/*
 * Keys are inserted under the mutex and handed out as claims, and a claim's release takes its key
 * out again under the same mutex. Each claim shares ownership of the record, so its set pointers
 * stay valid while it is held.
 */
#include "scorecards/live_runs.h"

namespace tavelo::scorecards {

void LiveRuns::Claim::release() {
    if (!owner_) return;  // moved from, or released
    {
        std::lock_guard lock(owner_->mutex_);
        // Erasing by iterator removes one entry; erasing by key would also drop the claims of
        // other tasks on the same section.
        keys_->erase(keys_->find(key_));
        if (marks_) marks_->erase(key_);
    }
    // Done after the lock's scope, since dropping the last reference destroys the mutex.
    owner_.reset();
}

std::optional<LiveRuns::Claim> LiveRuns::claim_meeting(const std::string& meeting_id) {
    std::lock_guard lock(mutex_);
    if (meetings_.contains(meeting_id)) return std::nullopt;
    meetings_.insert(meeting_id);
    return Claim(shared_from_this(), &meetings_, meeting_id, &replacing_);
}

void LiveRuns::mark_replacing(const std::string& meeting_id) {
    std::lock_guard lock(mutex_);
    if (meetings_.contains(meeting_id)) replacing_.insert(meeting_id);
}

LiveRuns::Claim LiveRuns::claim_section(const std::string& section_id) {
    std::lock_guard lock(mutex_);
    sections_.insert(section_id);
    return Claim(shared_from_this(), &sections_, section_id);
}

bool LiveRuns::meeting_running(const std::string& meeting_id) const {
    std::lock_guard lock(mutex_);
    return meetings_.contains(meeting_id);
}

bool LiveRuns::meeting_replacing(const std::string& meeting_id) const {
    std::lock_guard lock(mutex_);
    return replacing_.contains(meeting_id);
}

bool LiveRuns::section_running(const std::string& section_id) const {
    std::lock_guard lock(mutex_);
    return sections_.contains(section_id);
}

}  // namespace tavelo::scorecards
