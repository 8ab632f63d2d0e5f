#pragma once

#include "util/json.h"

#include <cstdint>
#include <string>
#include <variant>

namespace tavelo::whisper_engine {

// The status of one catalogue model, shared by both speech engines.
struct ModelStatus {
    struct Available {};
    struct Missing {};
    struct Downloading {
        std::uint8_t progress = 0;  // whole percent
    };
    struct Error {
        std::string message;
    };
    struct Corrupted {
        std::uint64_t file_size = 0;
        std::uint64_t expected_min_size = 0;  // 0 when a failed load marked the model
    };

    std::variant<Available, Missing, Downloading, Error, Corrupted> value = Missing{};

    static ModelStatus available() { return {Available{}}; }
    static ModelStatus missing() { return {Missing{}}; }
    static ModelStatus downloading(std::uint8_t progress) { return {Downloading{progress}}; }
    static ModelStatus error(std::string message) { return {Error{std::move(message)}}; }
    static ModelStatus corrupted(std::uint64_t file_size, std::uint64_t expected_min_size) {
        return {Corrupted{file_size, expected_min_size}};
    }

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
};

// What the pages read: "Available", {"Downloading":{"progress":40}}, {"Corrupted":{"file_size":…,…}}.
util::Json to_json(const ModelStatus& status);

// The form quoted inside messages: Available, Downloading { progress: 40 }, Error("text"),
// Corrupted { file_size: 1024, expected_min_size: 2048 }.
std::string debug_string(const ModelStatus& status);

}  // namespace tavelo::whisper_engine
