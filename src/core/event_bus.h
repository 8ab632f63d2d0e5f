#pragma once

#include "util/json.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::core {

// Where events leave the core: every open page on every transport.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void deliver(std::string_view name, const util::Json& payload) = 0;
};

// Core-side listener of events the core itself emits (pages' events never reach these).
using EventListener = std::function<void(std::string_view name, const util::Json& payload)>;

class EventBus {
public:
    void add_sink(std::shared_ptr<EventSink> sink);
    void remove_sink(const std::shared_ptr<EventSink>& sink);
    int add_listener(EventListener listener);
    void remove_listener(int id);

    // Emission failures are logged and ignored; callable from any thread.
    void emit(std::string_view name, const util::Json& payload);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<EventSink>> sinks_;
    std::vector<std::pair<int, EventListener>> listeners_;
    int next_listener_id_ = 1;
};

}  // namespace tavelo::core
