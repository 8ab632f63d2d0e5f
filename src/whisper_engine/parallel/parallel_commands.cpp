/*
 * Binds the batch transcriber and its resource monitor to named commands that the registry calls
 * with decoded arguments. A caller first initializes a processor, which is put in a slot of the
 * shared state, then has audio cut into chunks, and passes those chunks to the start command.
 * Commands that replace, start or stop the processor hold the slot's mutex exclusively; pause,
 * resume and status share it. Preparing chunks and the monitor's own queries do not touch the slot
 * and work without a processor.
 */
#include "whisper_engine/parallel/parallel_commands.h"

#include "core/commands/command_registry.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/parallel/system_monitor.h"

#include <cmath>
#include <limits>
#include <mutex>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::whisper_engine {
namespace {
constexpr const char* kNotInitialized = "Parallel processor not initialized";
constexpr double kDefaultChunkDurationMs = 30000.0;
// The same cap that the processor applies to itself. Applying it here as well keeps the worker
// number in the reply equal to the one in use.
constexpr std::size_t kMaxWorkers = 4;

using parallel_processor::BatchAudioChunk;

std::shared_ptr<ParallelProcessorState> state_of(CommandArgs& args) {
    return args.managed<ParallelProcessorState>("state");
}

// Truncation toward zero; negative and not-a-number give 0, values past the range the largest count.
std::size_t samples_per_chunk(double duration_ms, std::uint32_t sample_rate) {
    // For 30000 ms at 16000 Hz this is 480000; for 0.05 ms at 16000 Hz it is 0.8, which is cut to
    // 0.
    const double n = duration_ms * double(sample_rate) / 1000.0;
    if (std::isnan(n) || n <= 0.0) return 0;
    // Converting a double beyond the integer's range is undefined behaviour, so such values,
    // infinity among them, are caught before the cast. The comparison includes equality because
    // the largest 64-bit count rounds up to 2^64 as a double, which is itself out of range.
    if (n >= double(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(n);
}

// Builds the new processor completely before touching the slot, so a failure on the way leaves the
// present processor in place and running.
Result<Json> initialize(CommandArgs& args) {
    auto max_workers = args.optional<std::uint64_t>("maxWorkers");
    auto memory_budget = args.optional<std::uint64_t>("memoryBudgetMb");
    auto state = state_of(args);

    ParallelConfig config;
    // A request for 8 becomes 4 here and, if the monitor then finds 3 safe, ends as 3. Without a
    // request the config's default of 2 goes through the same comparison.
    if (max_workers) config.max_workers = std::min<std::uint64_t>(*max_workers, kMaxWorkers);
    if (memory_budget) config.memory_per_worker_mb = *memory_budget;

    auto& monitor = *state->system_monitor();
    // The worker count is worked out from the monitor's reading, so the reading is renewed first.
    auto refreshed = monitor.refresh_system_info();
    if (!refreshed) return make_error("Failed to calculate safe worker count: " + refreshed.error());
    auto safe = monitor.calculate_safe_worker_count();
    if (!safe) return make_error("Failed to calculate safe worker count: " + safe.error());
    config.max_workers = std::min(config.max_workers, *safe);

    auto created =
        ParallelProcessor::create(config, state->system_monitor(), state->seams_for_new_processor());
    if (!created) return make_error("Failed to create parallel processor: " + created.error());
    {
        // Destroying the old processor joins its threads, which can take as long as the attempts
        // under way. Other commands that use the slot wait until then.
        std::unique_lock lock(state->slot_mutex);
        // The old processor's workers each hold a model: they are stopped before the new one takes over.
        state->processor.reset();
        state->processor = std::move(created->processor);
    }
    created->events.reset();  // nothing reads the events; every later one is dropped
    return Json(fmt::format("Parallel processor initialized with {} workers, {}MB memory per worker",
                            config.max_workers, config.memory_per_worker_mb));
}

// Copies the audio into chunks and then into JSON, giving up each copy as soon as the next one
// exists.
Result<Json> prepare(CommandArgs& args) {
    auto audio = args.required<std::vector<float>>("audioData");
    auto rate = args.required<std::uint32_t>("sampleRate");
    auto duration = args.optional<double>("chunkDurationMs");
    auto chunks = prepare_audio_chunks(audio, rate, duration);
    if (!chunks) return std::move(chunks).take_error();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity. The
    // chunks hold their own samples by now.
    std::vector<float>().swap(audio);
    Json reply = Json::array();
    for (auto& chunk : *chunks) {
        reply.push_back(to_json(chunk));
        std::vector<float>().swap(chunk.data);  // a long recording is held once as samples, once as JSON
    }
    return reply;
}

// All chunks are parsed before the lock is taken, so one malformed chunk refuses the whole request
// without disturbing a run in progress or holding up other commands.
Result<Json> start(CommandArgs& args) {
    auto elements = args.required<std::vector<Json>>("audioChunks");
    auto model_name = args.required<std::string>("modelName");
    auto state = state_of(args);

    std::vector<BatchAudioChunk> chunks;
    chunks.reserve(elements.size());
    for (const auto& element : elements) {
        auto chunk = parallel_processor::audio_chunk_from_json(element);
        if (!chunk) return make_error("Failed to parse audio chunks: " + chunk.error());
        chunks.push_back(std::move(*chunk));
    }
    std::vector<Json>().swap(elements);
    // Taken now because `chunks` is moved away before the reply is written.
    const std::size_t count = chunks.size();

    // Exclusive, since starting changes the processor's list of workers and its monitoring thread,
    // which have no lock of their own.
    std::unique_lock lock(state->slot_mutex);
    if (!state->processor) return make_error(kNotInitialized);
    auto started = state->processor->start_processing(std::move(chunks), model_name);
    if (!started) return make_error("Failed to start parallel processing: " + started.error());
    return Json(fmt::format("Started parallel processing of {} chunks with model {}", count, model_name));
}

// Runs `body` on the current processor, or reports that there is none. The shared lock keeps the
// processor from being replaced or destroyed meanwhile, while several such commands may run side
// by side; `body` must therefore keep to operations that tolerate that.
template <class Body>
Result<Json> under_read_lock(CommandArgs& args, Body body) {
    auto state = state_of(args);
    std::shared_lock lock(state->slot_mutex);
    if (!state->processor) return make_error(kNotInitialized);
    return body(*state->processor);
}

// Tries each part of the set-up in turn and writes a line for each. A failed step becomes text in
// the report and does not end it, so the command always answers with a report and not with an
// error.
std::string setup_report(ParallelProcessorState& state) {
    auto& monitor = *state.system_monitor();
    std::string report;
    auto refreshed = monitor.refresh_system_info();
    // A failed refresh is turned into the same Result type as a reading, so one branch below
    // reports either failure.
    auto resources = refreshed ? monitor.get_current_resources()
                               : Result<SystemResources>(std::move(refreshed).take_error());
    if (resources) {
        report +=
            fmt::format("✅ System Resources: {:.1f}% CPU, {:.1f}% Memory, {} cores\n",
                        resources->cpu_usage_percent, resources->memory_used_percent, resources->cpu_cores);
    } else {
        report += fmt::format("❌ System monitoring failed: {}\n", resources.error());
    }
    auto status = monitor.check_resource_constraints();
    if (!status) {
        report += fmt::format("❌ Resource constraint check failed: {}\n", status.error());
    } else if (status->can_proceed) {
        report += "✅ Resource constraints: All clear\n";
    } else {
        report += fmt::format("⚠️ Resource constraints: {}\n",
                              status->get_primary_constraint().value_or("Unknown constraint"));
    }
    auto safe = monitor.calculate_safe_worker_count();
    if (safe) {
        report += fmt::format("✅ Safe worker count: {}\n", *safe);
    } else {
        report += fmt::format("❌ Worker calculation failed: {}\n", safe.error());
    }
    // Only constructed, never started: it has no threads to join when it goes out of scope, and
    // the processor in the slot is left alone.
    auto trial =
        ParallelProcessor::create(ParallelConfig{}, state.system_monitor(), state.seams_for_new_processor());
    if (trial) {
        report += "✅ Parallel processor: Can be initialized\n";
    } else {
        report += fmt::format("❌ Parallel processor initialization failed: {}\n", trial.error());
    }
    return report;
}

}  // namespace

// Cuts the audio into pieces of n samples, numbered from 0. For 1000000 samples at 16000 Hz and
// the default duration, n is 480000 and the pieces hold 480000, 480000 and 40000 samples; the last
// starts at 60000 ms and lasts 2500 ms. Empty audio gives an empty list, not an error.
Result<std::vector<BatchAudioChunk>> prepare_audio_chunks(std::span<const float> audio,
                                                          std::uint32_t sample_rate,
                                                          std::optional<double> chunk_duration_ms) {
    const double d = chunk_duration_ms.value_or(kDefaultChunkDurationMs);
    const std::size_t n = samples_per_chunk(d, sample_rate);
    // Without this check the loop below would never advance. A sample rate of 0 ends here too,
    // which also keeps the later division by the rate sound.
    if (n == 0) {
        return make_error(
            fmt::format("Chunk duration of {} ms at {} Hz gives chunks without samples", d, sample_rate));
    }
    std::vector<BatchAudioChunk> chunks;
    chunks.reserve(audio.size() / n + 1);
    // The step is limited to what remains, because n can be the largest count and offset + n would
    // then wrap around to a small number.
    for (std::size_t offset = 0, i = 0; offset < audio.size();
         offset += std::min(n, audio.size() - offset), ++i) {
        const std::size_t length = std::min(n, audio.size() - offset);
        BatchAudioChunk chunk;
        chunk.id = static_cast<std::uint32_t>(i);
        chunk.data.assign(audio.begin() + static_cast<std::ptrdiff_t>(offset),
                          audio.begin() + static_cast<std::ptrdiff_t>(offset + length));
        chunk.sample_rate = sample_rate;
        chunk.start_time_ms = double(i) * d;
        // Worked out from the samples really held, so a short last piece reports its true length
        // and not the requested one.
        chunk.duration_ms = double(length) / double(sample_rate) * 1000.0;
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

void register_parallel_commands(CommandRegistry& registry) {
    registry.bind("initialize_parallel_processor", initialize);
    registry.bind("prepare_audio_chunks", prepare);
    registry.bind("start_parallel_processing", start);

    registry.bind("pause_parallel_processing", [](CommandArgs& args) {
        return under_read_lock(args, [](ParallelProcessor& p) -> Result<Json> {
            p.pause_processing();
            return Json("Processing paused");
        });
    });
    registry.bind("resume_parallel_processing", [](CommandArgs& args) {
        return under_read_lock(args, [](ParallelProcessor& p) -> Result<Json> {
            p.resume_processing();
            return Json("Processing resumed");
        });
    });
    registry.bind("get_parallel_processing_status", [](CommandArgs& args) {
        return under_read_lock(
            args, [](ParallelProcessor& p) -> Result<Json> { return to_json(p.get_processing_status()); });
    });
    // Stopping joins and clears the worker list, hence the exclusive lock. The processor stays in
    // the slot afterwards, so its status can still be asked for and a new run can be started on
    // it.
    registry.bind("stop_parallel_processing", [](CommandArgs& args) -> Result<Json> {
        auto state = state_of(args);
        std::unique_lock lock(state->slot_mutex);
        if (!state->processor) return make_error(kNotInitialized);
        state->processor->stop_processing();
        return Json("Processing stopped");
    });
    registry.bind("test_parallel_processing_setup",
                  [](CommandArgs& args) -> Result<Json> { return Json(setup_report(*state_of(args))); });

    // The monitor's commands judge a fresh reading: a verdict on an old one says nothing about now.
    registry.bind("get_system_resources", [](CommandArgs& args) -> Result<Json> {
        auto& monitor = *state_of(args)->system_monitor();
        if (auto refreshed = monitor.refresh_system_info(); !refreshed)
            return make_error("Failed to refresh system info: " + refreshed.error());
        auto resources = monitor.get_current_resources();
        if (!resources) return make_error("Failed to get system resources: " + resources.error());
        return to_json(*resources);
    });
    registry.bind("check_resource_constraints", [](CommandArgs& args) -> Result<Json> {
        auto& monitor = *state_of(args)->system_monitor();
        if (auto refreshed = monitor.refresh_system_info(); !refreshed)
            return make_error("Failed to check resource constraints: " + refreshed.error());
        auto status = monitor.check_resource_constraints();
        if (!status) return make_error("Failed to check resource constraints: " + status.error());
        return to_json(*status);
    });
    registry.bind("calculate_optimal_workers", [](CommandArgs& args) -> Result<Json> {
        auto& monitor = *state_of(args)->system_monitor();
        if (auto refreshed = monitor.refresh_system_info(); !refreshed)
            return make_error("Failed to calculate optimal workers: " + refreshed.error());
        auto count = monitor.calculate_safe_worker_count();
        if (!count) return make_error("Failed to calculate optimal workers: " + count.error());
        return Json(*count);
    });
}

}  // namespace tavelo::whisper_engine
