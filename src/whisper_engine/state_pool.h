#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace tavelo::whisper_engine {

// The working states of one loaded model. Creating a state and first touching its buffers costs more
// than a short transcription, so finished states are kept for the next call; each is lent to one
// transcription at a time and handed out again only in the condition a new state starts in.
class StatePool {
public:
    // Lends one state; gives it back when it ends, or frees it after `discard`.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        whisper_state* get() const noexcept { return state_; }
        explicit operator bool() const noexcept { return state_ != nullptr; }
        // After a failed run: the state is freed instead of kept.
        void discard() noexcept { discarded_ = true; }

    private:
        friend class StatePool;
        Lease(StatePool* pool, whisper_state* state) noexcept : pool_(pool), state_(state) {}

        StatePool* pool_ = nullptr;
        whisper_state* state_ = nullptr;
        bool discarded_ = false;
    };

    // Keeps at most `max_idle` finished states.
    StatePool(whisper_context* context, std::size_t max_idle);
    ~StatePool();
    StatePool(const StatePool&) = delete;
    StatePool& operator=(const StatePool&) = delete;

    // Creates idle states up to `count` now, so the first transcriptions need not; false when
    // whisper.cpp could not create one.
    bool prepare(std::size_t count);
    // An idle state, or a new one; empty when whisper.cpp cannot create one.
    Lease checkout();
    std::size_t idle_count() const;

private:
    void give_back(whisper_state* state, bool discarded) noexcept;

    whisper_context* context_;
    std::size_t max_idle_;
    mutable std::mutex mutex_;
    std::vector<whisper_state*> idle_;
};

}  // namespace tavelo::whisper_engine
