// Candidates: create, read one, list all, update name and CV.
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/candidate_repository.h"
#include "scorecards/command_support.h"

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::scorecards {
namespace {
constexpr std::string_view kLogTarget = "app_lib::scorecard::candidate";

Result<void> check_candidate_texts(const std::string& name, const std::string& cv_text) {
    // The name is checked first, so when both texts are too long the error speaks of the name.
    if (auto ok = check_length("Name", name, kMaxNameChars); !ok) return ok;
    return check_length("CV text", cv_text, kMaxLongTextChars);
}
}  // namespace

// The commands share one shape: take the store and the arguments, check the texts, call the
// repository through `with_action`, and turn the result into JSON. `with_action` puts the
// command's own text before the database cause, and an early return hands that error to the page.
void register_candidate_commands(CommandRegistry& registry) {
    registry.bind("create_candidate", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto name = args.required<std::string>("name");
        auto cv_text = args.required<std::string>("cvText");
        // Checked before the log line and the insert, so an oversized text reaches neither.
        if (auto ok = check_candidate_texts(name, cv_text); !ok) return std::move(ok).take_error();
        // Names are personal data: debug level only.
        LOG_DEBUG("create_candidate called with name: {}", name);
        auto created = with_action(database::CandidateRepository::create_new(state->db, name, cv_text),
                                   "Failed to create candidate");
        if (!created) return std::move(created).take_error();
        return Json(created->id);
    });

    registry.bind("get_candidate", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto id = args.required<std::string>("candidateId");
        LOG_INFO("get_candidate called with id: {}", id);
        auto candidate =
            with_action(database::CandidateRepository::get_by_id(state->db, id), "Failed to get candidate");
        if (!candidate) return std::move(candidate).take_error();
        // A failed read has already returned above; an empty optional here means that the read
        // worked and no candidate has this id.
        if (!*candidate) return make_error("Candidate not found");
        return (*candidate)->to_json();
    });

    registry.bind("get_candidates", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        LOG_INFO("get_candidates called");
        auto all = with_action(database::CandidateRepository::get_all(state->db), "Failed to get candidates");
        if (!all) return std::move(all).take_error();
        // Started as an array, so that a store without candidates replies with an empty list.
        Json reply = Json::array();
        for (const auto& c : *all) reply.push_back(c.to_json());
        return reply;
    });

    registry.bind("update_candidate", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto id = args.required<std::string>("candidateId");
        // Name and CV are both required and both written, so a page that changes one must send the
        // other along unchanged.
        auto name = args.required<std::string>("name");
        auto cv_text = args.required<std::string>("cvText");
        if (auto ok = check_candidate_texts(name, cv_text); !ok) return std::move(ok).take_error();
        // Only the id is logged at this level, since the name is personal data.
        LOG_INFO("update_candidate called with id: {}", id);
        auto matched = with_action(database::CandidateRepository::update(state->db, id, name, cv_text),
                                   "Failed to update candidate");
        if (!matched) return std::move(matched).take_error();
        // The update ran but matched no row, which would otherwise look like a success to the
        // page.
        if (!*matched) return make_error("Candidate not found");
        return Json();
    });
}

}  // namespace tavelo::scorecards
