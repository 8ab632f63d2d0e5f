#pragma once

#include "util/result.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace tavelo::core {

// Process-wide objects keyed by type; each type registered at most once. Commands take them by type.
class ManagedRegistry {
public:
    // Returns false when an object of this type is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return objects_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(object)))
            .second;
    }

    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace tavelo::core
