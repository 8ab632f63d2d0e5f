#pragma once

// Which meetings have a scorecard generation running in this process, whether such a run keeps the
// meeting's earlier scorecard on show until its own is stored, and which sections a task is writing. A run
// owns its meeting from the command's checks until its last event, so a second start is refused however
// long the first takes; rows that no live run owns fall back to the age rule.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tavelo::scorecards {

class LiveRuns : public std::enable_shared_from_this<LiveRuns> {
public:
    // Held while a run or a section task lives; releases its key when dropped.
    class Claim {
    public:
        Claim(std::shared_ptr<LiveRuns> owner, std::multiset<std::string>* keys, std::string key,
              std::set<std::string>* marks = nullptr)
            : owner_(std::move(owner)), keys_(keys), key_(std::move(key)), marks_(marks) {}
        Claim(Claim&&) noexcept = default;
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        ~Claim() { release(); }
        // Frees the key now (a run does so just before its last event, so the page may start another).
        void release();

    private:
        std::shared_ptr<LiveRuns> owner_;
        std::multiset<std::string>* keys_;
        std::string key_;
        std::set<std::string>* marks_;  // what else is said of the key while held; cleared with it
    };

    // None when the meeting already has a live run.
    std::optional<Claim> claim_meeting(const std::string& meeting_id);
    // Marks a section as written by a live task; two tasks on one section each hold a claim.
    Claim claim_section(const std::string& section_id);

    // The meeting's live run keeps its earlier scorecard until its own is stored; said until the claim ends.
    void mark_replacing(const std::string& meeting_id);

    bool meeting_running(const std::string& meeting_id) const;
    bool meeting_replacing(const std::string& meeting_id) const;
    bool section_running(const std::string& section_id) const;

private:
    mutable std::mutex mutex_;
    std::multiset<std::string> meetings_;  // at most one claim each
    std::set<std::string> replacing_;      // of meetings_
    std::multiset<std::string> sections_;
};

}  // namespace tavelo::scorecards
