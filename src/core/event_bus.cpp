/*
 * Passes each emitted event to the sinks first and then to the listeners, on the thread that
 * called `emit`. The mutex guards the two lists and the id counter, not the deliveries.
 */
#include "core/event_bus.h"

#include "core/logging/log.h"

#include <algorithm>

using tavelo::util::Json;

namespace tavelo::core {
namespace {
constexpr std::string_view kLogTarget = "app_lib::events";
}

void EventBus::add_sink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(std::move(sink));
}

void EventBus::remove_sink(const std::shared_ptr<EventSink>& sink) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
}

int EventBus::add_listener(EventListener listener) {
    std::lock_guard lock(mutex_);
    int id = next_listener_id_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void EventBus::remove_listener(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void EventBus::emit(std::string_view name, const Json& payload) {
    std::vector<std::shared_ptr<EventSink>> sinks;
    std::vector<EventListener> listeners;
    {
        // Copying under the lock and calling without it lets a sink or listener add or remove
        // entries from inside its call, which would otherwise deadlock on this non-recursive
        // mutex. An entry removed meanwhile can still get this event, and the copied pointers keep
        // its sink alive.
        std::lock_guard lock(mutex_);
        sinks = sinks_;
        for (const auto& entry : listeners_) listeners.push_back(entry.second);
    }
    for (const auto& sink : sinks) {
        try {
            sink->deliver(name, payload);
        } catch (const std::exception& e) {
            LOG_WARN("Failed to emit {}: {}", name, e.what());
        }
    }
    for (const auto& listener : listeners) {
        try {
            listener(name, payload);
        } catch (const std::exception& e) {
            LOG_WARN("Event listener for {} failed: {}", name, e.what());
        }
    }
}

}  // namespace tavelo::core
