// Generation commands: the whole scorecard, a missing block, one section again, and the dismissal.
#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/repositories/candidate_repository.h"
#include "database/repositories/scorecard_block_repository.h"
#include "database/repositories/scorecard_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "database/uuid.h"
#include "scorecards/command_support.h"
#include "scorecards/scorecard_commands.h"
#include "scorecards/scorecard_service.h"
#include "util/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::scorecards {
namespace {
constexpr std::string_view kLogTarget = "app_lib::scorecard::commands";

using database::ScorecardRepository;

// The meeting's segments by timestamp, one line feed between them.
Result<std::string> read_transcript(const database::DatabaseManager& db, const std::string& meeting_id) {
    auto texts = database::TranscriptsRepository::get_transcript_texts(db, meeting_id);
    if (!texts) return make_error("Failed to read transcripts: " + texts.error());
    if (texts->empty()) return make_error("No transcript found for this meeting");
    std::string joined;
    for (std::size_t i = 0; i < texts->size(); ++i) joined += (i ? "\n" : "") + (*texts)[i];
    return joined;
}

// The candidate's CV when it has one; a missing candidate or a failed read means none.
std::optional<std::string> find_cv(const database::DatabaseManager& db,
                                   const std::optional<std::string>& candidate_id) {
    if (!candidate_id) return std::nullopt;
    auto candidate = database::CandidateRepository::get_by_id(db, *candidate_id);
    if (!candidate || !*candidate || (*candidate)->cv_text.empty()) return std::nullopt;
    return (*candidate)->cv_text;
}

// The meeting's scorecard must be `scorecard_id` and the block must exist, or the task has nothing to do.
Result<void> check_scorecard_and_block(const database::DatabaseManager& db, const std::string& scorecard_id,
                                       const std::string& meeting_id, const std::string& block_id) {
    auto scorecard = ScorecardRepository::get_scorecard_by_meeting(db, meeting_id);
    if (!scorecard) return make_error("Failed to get scorecard: " + scorecard.error());
    if (!*scorecard || (*scorecard)->id != scorecard_id)
        return make_error(fmt::format("Scorecard {} not found", text::echoed(scorecard_id)));
    auto block = database::ScorecardBlockRepository::get_by_id(db, block_id);
    if (!block) return make_error("Failed to fetch block: " + block.error());
    if (!*block) return make_error(fmt::format("Block {} not found", text::echoed(block_id)));
    return {};
}

// A finished scorecard, or one with a section the user edited, is worth keeping through a regeneration; a
// failed or unfinished one without edits is replaced at once. A failed read counts as content.
bool holds_content(const database::DatabaseManager& db, const database::ScorecardModel& scorecard) {
    if (scorecard.status == "completed" || scorecard.status == "completed_with_errors") return true;
    auto sections = ScorecardRepository::get_sections_by_scorecard(db, scorecard.id);
    if (!sections) return true;
    return std::any_of(sections->begin(), sections->end(), [](const auto& s) { return s.is_edited; });
}

}  // namespace

void register_generation_commands(CommandRegistry& registry, const ContextFactory& make_context) {
    registry.bind("generate_scorecard", [make_context](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto vacancy_id = args.optional<std::string>("vacancyId");
        auto candidate_id = args.optional<std::string>("candidateId");
        LOG_INFO("generate_scorecard called for meeting_id: {}, vacancy_id: {}, candidate_id: {}", meeting_id,
                 debug_optional(vacancy_id), debug_optional(candidate_id));
        const database::DatabaseManager& db = state->db;
        auto transcript = read_transcript(db, meeting_id);
        if (!transcript) return std::move(transcript).take_error();

        ServiceContext ctx = make_context(db, args.app());
        // One run per meeting: held from here until the run's last event, however long it takes.
        auto claim = ctx.live->claim_meeting(meeting_id);
        if (!claim) return make_error("Scorecard generation already in progress");
        // A "generating" row no live run owns (a run of an earlier process) is trusted for two minutes.
        std::optional<std::string> kept;
        if (auto existing = ScorecardRepository::get_scorecard_by_meeting(db, meeting_id);
            existing && *existing) {
            if ((*existing)->status == "generating") {
                const auto age = age_seconds((*existing)->updated_at);
                if (age < kStaleGeneratingAge.count())
                    return make_error("Scorecard generation already in progress");
                LOG_INFO("Stale generating scorecard detected ({}min old), allowing regeneration", age / 60);
            }
            if (holds_content(db, **existing)) kept = (*existing)->id;
        }
        const auto cv = find_cv(db, candidate_id);
        const auto now = database::DateTimeUtc::now();
        database::ScorecardModel scorecard{"scorecard-" + database::new_uuid_v4(),
                                           meeting_id,
                                           vacancy_id.value_or(""),
                                           "pending",
                                           now,
                                           now,
                                           std::nullopt,
                                           candidate_id};
        // Without content to keep, the old scorecard goes and the new one comes in one transaction: a
        // failure keeps the old one.
        if (!kept) {
            if (auto replaced = ScorecardRepository::replace_scorecard(db, scorecard); !replaced)
                return make_error("Failed to create scorecard: " + replaced.error());
        } else {
            // The pages say the earlier scorecard is on show while the run goes, not a first generation.
            ctx.live->mark_replacing(meeting_id);
        }

        auto held = std::make_shared<LiveRuns::Claim>(std::move(*claim));
        args.app().runtime().spawn_blocking(
            [ctx, held, made = NewScorecard{scorecard, kept}, text = std::move(*transcript), vacancy_id, cv] {
                ScorecardService::generate_scorecard_background(ctx, *held, made, text, vacancy_id, cv);
            });
        LOG_INFO("Scorecard generation spawned, returning scorecard_id: {}", scorecard.id);
        return Json(scorecard.id);
    });

    registry.bind("generate_missing_scorecard_block", [make_context](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto scorecard_id = args.required<std::string>("scorecardId");
        auto block_id = args.required<std::string>("blockId");
        auto meeting_id = args.required<std::string>("meetingId");
        auto vacancy_id = args.optional<std::string>("vacancyId");
        auto candidate_id = args.optional<std::string>("candidateId");
        LOG_INFO("generate_missing_scorecard_block: scorecard={}, block={}, meeting={}", scorecard_id,
                 block_id, meeting_id);
        auto transcript = read_transcript(state->db, meeting_id);
        if (!transcript) return std::move(transcript).take_error();
        // The task would only log an unknown scorecard or block; the page learns of it here instead.
        if (auto known = check_scorecard_and_block(state->db, scorecard_id, meeting_id, block_id); !known)
            return std::move(known).take_error();
        auto cv = find_cv(state->db, candidate_id);
        ServiceContext ctx = make_context(state->db, args.app());
        args.app().runtime().spawn_blocking(
            [ctx, scorecard_id, block_id, meeting_id, text = std::move(*transcript), vacancy_id, cv] {
                auto done = ScorecardService::generate_new_block(ctx, scorecard_id, block_id, meeting_id,
                                                                 text, vacancy_id, cv);
                if (!done) LOG_ERROR("generate_new_block failed: {}", done.error());
            });
        return Json();
    });

    registry.bind("regenerate_scorecard_block", [make_context](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto section_id = args.required<std::string>("sectionId");
        auto meeting_id = args.required<std::string>("meetingId");
        auto vacancy_id = args.optional<std::string>("vacancyId");
        auto candidate_id = args.optional<std::string>("candidateId");
        LOG_INFO("regenerate_scorecard_block called for section_id: {}, meeting_id: {}", section_id,
                 meeting_id);
        auto transcript = read_transcript(state->db, meeting_id);
        if (!transcript) return std::move(transcript).take_error();
        auto cv = find_cv(state->db, candidate_id);
        auto content = ScorecardService::regenerate_single_block(
            make_context(state->db, args.app()), section_id, meeting_id, *transcript, cv, vacancy_id);
        if (!content) return std::move(content).take_error();
        return Json(*content);
    });

    registry.bind("dismiss_scorecard_regeneration", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto scorecard_id = args.required<std::string>("scorecardId");
        auto vacancy_id = args.required<std::string>("vacancyId");
        auto candidate_id = args.optional<std::string>("candidateId");
        LOG_INFO("dismiss_scorecard_regeneration: updating context for scorecard_id: {}", scorecard_id);
        // The empty text stands for no vacancy; any other id must name one, or the row would keep garbage.
        if (!vacancy_id.empty()) {
            auto vacancy = with_action(database::VacancyRepository::get_by_id(state->db, vacancy_id),
                                       "Failed to update generation context");
            if (!vacancy) return std::move(vacancy).take_error();
            if (!*vacancy) return make_error("Vacancy not found");
        }
        auto found = with_action(
            ScorecardRepository::update_generation_context(state->db, scorecard_id, vacancy_id, candidate_id),
            "Failed to update generation context");
        if (!found) return std::move(found).take_error();
        if (!*found) return make_error(fmt::format("Scorecard {} not found", text::echoed(scorecard_id)));
        return Json();
    });
}

}  // namespace tavelo::scorecards
