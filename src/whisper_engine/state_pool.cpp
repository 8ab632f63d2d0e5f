/*
 * Keeps whisper states between transcriptions and lends them through leases, whose destructors
 * bring them back. checkout takes an idle state or creates one; give_back rewinds and stores it,
 * or frees it if it was discarded or the pool is full. A lent state is not in the idle list, so
 * two leases cannot share one.
 */
#include "whisper_engine/state_pool.h"

#include <whisper.h>

// Added to the whisper.cpp build (cmake/whisper_with_state_rewind.cpp): puts a used state's sampling
// back to how whisper_init_state leaves it.
extern "C" void tavelo_whisper_state_rewind(whisper_state* state);

namespace tavelo::whisper_engine {

StatePool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), state_(other.state_), discarded_(other.discarded_) {
    // Leaves the moved-from lease with nothing to return, so the state goes back once.
    other.state_ = nullptr;
}

StatePool::Lease::~Lease() {
    if (state_) pool_->give_back(state_, discarded_);
}

StatePool::StatePool(whisper_context* context, std::size_t max_idle)
    : context_(context), max_idle_(max_idle) {
    // With this room reserved, push_back in the noexcept give_back does not allocate and cannot
    // throw.
    idle_.reserve(max_idle_);
}

StatePool::~StatePool() {
    // Covers idle states only: leases must end before the pool, since their destructors call into
    // it.
    for (whisper_state* state : idle_) whisper_free_state(state);
}

bool StatePool::prepare(std::size_t count) {
    std::lock_guard lock(mutex_);
    while (idle_.size() < count) {
        whisper_state* state = whisper_init_state(context_);
        if (!state) return false;
        idle_.push_back(state);
    }
    return true;
}

StatePool::Lease StatePool::checkout() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            whisper_state* state = idle_.back();
            idle_.pop_back();
            return Lease(this, state);
        }
    }
    // Created outside the lock: other calls keep taking and returning states meanwhile.
    whisper_state* state = whisper_init_state(context_);
    if (!state) return {};
    return Lease(this, state);
}

std::size_t StatePool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void StatePool::give_back(whisper_state* state, bool discarded) noexcept {
    if (!discarded) {
        tavelo_whisper_state_rewind(state);
        std::lock_guard lock(mutex_);
        if (idle_.size() < max_idle_) {
            idle_.push_back(state);
            return;
        }
    }
    whisper_free_state(state);
}

}  // namespace tavelo::whisper_engine
