#pragma once

#include "util/json.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::llm {

class LangfuseTracer;

// What one traced call reports.
struct TraceRecord {
    std::string provider;
    std::string model;
    std::string system_prompt;
    std::string user_prompt;
    std::string meeting_id;
    std::string template_id;
    std::chrono::system_clock::time_point start_time;
    std::chrono::system_clock::time_point end_time;
    std::int64_t duration_ms = 0;
    std::optional<std::string> output;  // the answer, absent when the call failed
    std::optional<std::string> error;   // the error text, present only when the call failed
};

// {"batch":[trace-create, generation-create]} with fresh event and generation ids.
util::Json build_ingestion_batch(const TraceRecord& record);

// The trace of one LLM call: started just before the call, finished once right after it. Sends nothing
// while tracing is off; never delays or changes the call.
class LlmCallTracker {
public:
    static LlmCallTracker start(std::string_view provider, std::string_view model,
                                std::string_view system_prompt, std::string_view user_prompt,
                                std::string_view meeting_id, std::string_view template_id);

    void finish_success(std::string_view output) &&;
    void finish_error(std::string_view error) &&;

private:
    explicit LlmCallTracker(std::shared_ptr<const LangfuseTracer> tracer) : tracer_(std::move(tracer)) {}
    void finish(std::optional<std::string> output, std::optional<std::string> error);

    std::shared_ptr<const LangfuseTracer> tracer_;  // null while tracing is off
    TraceRecord record_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace tavelo::llm
