#pragma once

// Every core this process may run on kept busy by a loop of its own at normal priority, from the constructor
// to the destructor: a machine whose cores a build or another transcription takes, beside a recording.

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tavelo::recording::testing {

class BusyCores {
public:
    BusyCores();
    ~BusyCores();
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    std::size_t count() const { return loops_.size(); }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

}  // namespace tavelo::recording::testing
