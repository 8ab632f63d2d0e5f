/*
 * Converts batch chunks between JSON and their C++ record, and writes a status record as JSON.
 * Reading accepts a chunk as an object or as an array: both forms are first reduced to five
 * pointers in one fixed order, and a shared step then decodes those pointers, so the two forms
 * cannot drift apart. The first problem found comes back as an error Result and no partly filled
 * chunk is returned.
 */
#include "whisper_engine/parallel/batch_types.h"

#include "core/commands/command_args.h"

#include <array>
#include <charconv>

using tavelo::core::ArgDecoder;
using tavelo::core::invalid_type;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::whisper_engine::parallel_processor {
namespace {

// The order is part of the format: an index here is also the position in the array form and the
// slot that from_values decodes, so moving a name means changing from_values too.
constexpr std::array<const char*, 5> kFields = {"id", "data", "sample_rate", "start_time_ms", "duration_ms"};

// On failure the decoder's error is passed on and `out` keeps the value it had.
template <class T>
Result<void> read_field(const Json& value, T& out) {
    auto decoded = ArgDecoder<T>::decode(value);
    if (!decoded) return std::move(decoded).take_error();
    out = std::move(decoded).value();
    return ok_result();
}

// Needs all five pointers set, since each is dereferenced unchecked. The fields are decoded in
// list order and all are tried, but only the earliest failure is returned: with a bad id and a bad
// duration_ms, the caller hears about the id.
Result<BatchAudioChunk> from_values(const std::array<const Json*, 5>& v) {
    BatchAudioChunk chunk;
    Result<void> steps[] = {read_field(*v[0], chunk.id), read_field(*v[1], chunk.data),
                            read_field(*v[2], chunk.sample_rate), read_field(*v[3], chunk.start_time_ms),
                            read_field(*v[4], chunk.duration_ms)};
    for (auto& step : steps) {
        if (!step) return std::move(step).take_error();
    }
    return chunk;
}

// The double that prints as the float's shortest form (0.1f as 0.1, not 0.10000000149011612), which the
// page reads back as the same float; it also keeps long sample arrays short.
double shortest_double(float value) {
    char text[32];
    auto printed = std::to_chars(std::begin(text), std::end(text), value);
    // from_chars leaves its output alone when it fails, so the plainly widened float is the
    // fallback.
    double out = value;
    std::from_chars(std::begin(text), printed.ptr, out);
    return out;
}

}  // namespace

Json to_json(const BatchAudioChunk& chunk) {
    Json out = Json::object();
    out["id"] = chunk.id;
    Json data = Json::array();
    data.get_ref<Json::array_t&>().reserve(chunk.data.size());
    for (float sample : chunk.data) data.push_back(shortest_double(sample));
    out["data"] = std::move(data);
    out["sample_rate"] = chunk.sample_rate;
    out["start_time_ms"] = chunk.start_time_ms;
    out["duration_ms"] = chunk.duration_ms;
    return out;
}

Result<BatchAudioChunk> audio_chunk_from_json(const Json& value) {
    std::array<const Json*, 5> values{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            auto it = value.find(kFields[i]);
            if (it == value.end()) return make_error(fmt::format("missing field `{}`", kFields[i]));
            // Only the address is kept, so a long sample array is not copied before decoding; the
            // pointers are good for as long as `value` is.
            values[i] = &*it;
        }
        return from_values(values);
    }
    if (value.is_array()) {
        if (value.size() != kFields.size()) {
            return make_error(
                fmt::format("invalid length {}, expected struct AudioChunk with 5 elements", value.size()));
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) values[i] = &value[i];
        return from_values(values);
    }
    return make_error(invalid_type(value, "struct AudioChunk"));
}

}  // namespace tavelo::whisper_engine::parallel_processor

namespace tavelo::whisper_engine {

Json to_json(const ProcessingStatus& s) {
    Json out = Json::object();
    out["total_chunks"] = s.total_chunks;
    out["pending_chunks"] = s.pending_chunks;
    out["processing_chunks"] = s.processing_chunks;
    out["completed_chunks"] = s.completed_chunks;
    out["failed_chunks"] = s.failed_chunks;
    out["retry_queue_size"] = s.retry_queue_size;
    out["is_paused"] = s.is_paused;
    out["is_stopped"] = s.is_stopped;
    return out;
}

}  // namespace tavelo::whisper_engine
