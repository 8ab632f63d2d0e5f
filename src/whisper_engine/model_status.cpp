/*
 * Renders a model status in two forms, JSON for the pages and text for messages, by visiting the
 * variant that holds it. Both visitors have one overload for each state and no catch-all, so a new
 * state does not compile until both handle it.
 */
#include "whisper_engine/model_status.h"

#include "whisper_engine/text_utils.h"

#include <fmt/format.h>

using tavelo::util::Json;

namespace tavelo::whisper_engine {

// States without data become a bare string and the others an object with a single key, so a reader
// must accept both shapes.
Json to_json(const ModelStatus& status) {
    struct Visitor {
        Json operator()(const ModelStatus::Available&) const { return "Available"; }
        Json operator()(const ModelStatus::Missing&) const { return "Missing"; }
        Json operator()(const ModelStatus::Downloading& d) const {
            return Json{{"Downloading", Json{{"progress", d.progress}}}};
        }
        Json operator()(const ModelStatus::Error& e) const { return Json{{"Error", e.message}}; }
        Json operator()(const ModelStatus::Corrupted& c) const {
            return Json{
                {"Corrupted", Json{{"file_size", c.file_size}, {"expected_min_size", c.expected_min_size}}}};
        }
    };
    return std::visit(Visitor{}, status.value);
}

std::string debug_string(const ModelStatus& status) {
    struct Visitor {
        std::string operator()(const ModelStatus::Available&) const { return "Available"; }
        std::string operator()(const ModelStatus::Missing&) const { return "Missing"; }
        std::string operator()(const ModelStatus::Downloading& d) const {
            // Doubled braces are how fmt writes a literal brace.
            return fmt::format("Downloading {{ progress: {} }}", d.progress);
        }
        std::string operator()(const ModelStatus::Error& e) const {
            // The message is free text, so it is quoted to keep its end visible inside a longer
            // message.
            return fmt::format("Error({})", whisper_engine::debug_quoted(e.message));
        }
        std::string operator()(const ModelStatus::Corrupted& c) const {
            return fmt::format("Corrupted {{ file_size: {}, expected_min_size: {} }}", c.file_size,
                               c.expected_min_size);
        }
    };
    return std::visit(Visitor{}, status.value);
}

}  // namespace tavelo::whisper_engine
