/*
 * Times one model call and reports it as a pair of linked trace events. start takes the current
 * tracer and copies the prompts; one of the finish methods adds the outcome and end time, builds
 * the batch and submits it through that same tracer. A tracer installed or removed between the two
 * steps does not affect a call already started.
 */
#include "llm/llm_call_tracker.h"

#include "llm/langfuse_tracer.h"
#include "llm/trace_encoding.h"

using tavelo::util::Json;

namespace tavelo::llm {

// Both events repeat the same input, output and metadata. The trace takes the meeting id as its
// own id, so several calls for one meeting share a trace id, while each generation gets a fresh
// one and points back through traceId.
Json build_ingestion_batch(const TraceRecord& r) {
    const std::string start = format_rfc3339_utc(r.start_time);
    const std::string end = format_rfc3339_utc(r.end_time);
    const Json input{{"system", r.system_prompt}, {"user", r.user_prompt}};
    // A failed call sends an explicit null output, whereas level and statusMessage are left out
    // altogether when there is no error.
    const Json output = r.output ? Json(*r.output) : Json(nullptr);
    const Json metadata{{"provider", r.provider},
                        {"template_id", r.template_id},
                        {"duration_ms", r.duration_ms},
                        {"meeting_id", r.meeting_id}};

    Json trace_body = Json::object();
    trace_body["id"] = r.meeting_id;
    trace_body["name"] = "meeting-summary";
    trace_body["input"] = input;
    trace_body["output"] = output;
    trace_body["metadata"] = metadata;
    trace_body["sessionId"] = r.meeting_id;

    Json generation_body = Json::object();
    generation_body["id"] = new_uuid_v4();
    generation_body["traceId"] = r.meeting_id;
    generation_body["name"] = "llm-generation";
    generation_body["model"] = r.model;
    generation_body["input"] = input;
    generation_body["output"] = output;
    if (r.error) {
        generation_body["level"] = "ERROR";
        generation_body["statusMessage"] = *r.error;
    }
    generation_body["metadata"] = metadata;
    generation_body["startTime"] = start;
    generation_body["endTime"] = end;

    Json trace_event = Json::object();
    trace_event["id"] = new_uuid_v4();
    trace_event["type"] = "trace-create";
    // The trace event is stamped with the start of the call and the generation event with its end.
    trace_event["timestamp"] = start;
    trace_event["body"] = std::move(trace_body);

    Json generation_event = Json::object();
    generation_event["id"] = new_uuid_v4();
    generation_event["type"] = "generation-create";
    generation_event["timestamp"] = end;
    generation_event["body"] = std::move(generation_body);

    return Json{{"batch", Json::array({std::move(trace_event), std::move(generation_event)})}};
}

LlmCallTracker LlmCallTracker::start(std::string_view provider, std::string_view model,
                                     std::string_view system_prompt, std::string_view user_prompt,
                                     std::string_view meeting_id, std::string_view template_id) {
    LlmCallTracker tracker(langfuse_tracer());
    // The steady clock measures the duration, so adjusting the wall clock during a call cannot
    // distort it. The system clock supplies the reported times, whose difference may therefore not
    // equal duration_ms.
    tracker.started_ = std::chrono::steady_clock::now();
    tracker.record_.start_time = std::chrono::system_clock::now();
    if (!tracker.tracer_) return tracker;  // nothing will be sent: keep no copies of the prompts
    tracker.record_.provider = provider;
    tracker.record_.model = model;
    tracker.record_.system_prompt = system_prompt;
    tracker.record_.user_prompt = user_prompt;
    tracker.record_.meeting_id = meeting_id;
    tracker.record_.template_id = template_id;
    return tracker;
}

void LlmCallTracker::finish_success(std::string_view output) && { finish(std::string(output), std::nullopt); }

void LlmCallTracker::finish_error(std::string_view error) && { finish(std::nullopt, std::string(error)); }

void LlmCallTracker::finish(std::optional<std::string> output, std::optional<std::string> error) {
    if (!tracer_) return;
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    // The cast truncates toward zero: 1999.9 ms is reported as 1999.
    record_.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    record_.end_time = std::chrono::system_clock::now();
    record_.output = std::move(output);
    record_.error = std::move(error);
    // Moving the pointer out leaves tracer_ null, so a second finish on this object would return
    // at the first check and the call is submitted once.
    auto tracer = std::move(tracer_);
    tracer->submit(build_ingestion_batch(record_), record_.meeting_id);
}

}  // namespace tavelo::llm
