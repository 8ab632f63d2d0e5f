// The background run of `generate_scorecard`: blocks, sections, one batch call, the per-block fallback and
// retry, the final status and the four events (each carrying its scorecard id).
#include "scorecards/scorecard_service.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "database/repositories/scorecard_block_repository.h"
#include "database/repositories/scorecard_repository.h"
#include "database/uuid.h"
#include "llm/generate_single.h"
#include "llm/llm_call_tracker.h"
#include "scorecards/command_support.h"

#include <set>

using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::scorecards {

using net::HttpClient;

namespace {
// Turns a meeting's transcript into a scorecard in one pass: resolve the blocks, prepare one
// section per block, ask the model for all of them at once, then go block by block for whatever
// that call did not deliver. Outcomes are written through SectionOutcomes, so the generating code
// is the same whether sections go straight to the database or wait in memory while an earlier
// scorecard stays on show. The counts gathered on the way decide the final status. The caller must
// already hold the meeting's claim; the run releases it before the closing event.
constexpr std::string_view kLogTarget = "app_lib::scorecard::service";

using database::ScorecardRepository;

// The tracker is closed on both paths, with the error or with the raw answer. It is closed as a
// success before parsing, so an answer that arrives but cannot be parsed is tracked as a success
// while the caller still gets an error and falls back to single calls.
Result<llm::BatchResult> generate_batch(const HttpClient& client, const llm::LlmGateway& gateway,
                                        const llm::LlmConfig& config, std::string_view transcript,
                                        const std::vector<llm::BlockRequest>& requests,
                                        const llm::GenerationContext& context) {
    const std::string system_prompt = llm::build_system_prompt(requests, context);
    const std::string user_prompt = llm::build_user_prompt(transcript, requests);
    auto tracker = llm::LlmCallTracker::start(llm::debug_text(config.provider), config.model, system_prompt,
                                              user_prompt, context.meeting_id, "scorecard_batch");
    auto answer = llm::generate_llm_response_json(client, gateway, config, system_prompt, user_prompt);
    if (!answer) {
        std::move(tracker).finish_error(answer.error());
        return std::move(answer).take_error();
    }
    std::move(tracker).finish_success(*answer);
    return llm::parse_batch_response(*answer, requests);
}

// True when the section was stored; a section whose scorecard was deleted meanwhile was not.
bool store_section(SectionOutcomes& sections, const std::string& section_id, const std::string& content,
                   const std::string& status, std::string_view failure_log) {
    auto saved = sections.store(section_id, content, status);
    // Two different misses end below: the store call failed, or it worked but reported false
    // because the section is gone. Both are logged and count as not stored.
    if (saved && *saved) return true;
    LOG_ERROR("{} {}: {}", failure_log, section_id, saved ? "the section no longer exists" : saved.error());
    return false;
}

// The run's scorecard with its final status and its sections, in place of the kept earlier one.
Result<void> store_whole(const database::DatabaseManager& db, const NewScorecard& scorecard,
                         const std::string& status,
                         const std::vector<database::ScorecardSectionModel>& sections) {
    // Works on a copy, as the caller's scorecard is const. `kept` must hold a value, because it is
    // dereferenced below without a check; the run calls this only when it does.
    database::ScorecardModel row = scorecard.row;
    row.status = status;
    row.updated_at = database::DateTimeUtc::now();
    auto stored = ScorecardRepository::replace_whole_scorecard(db, *scorecard.kept, row, sections);
    if (!stored) {
        LOG_ERROR("Failed to store scorecard {}: {}", row.id, stored.error());
        return util::make_error("Failed to store scorecard: " + stored.error());
    }
    // The call itself worked but found no scorecard to replace, for instance one deleted during
    // the run. That is returned as an error so the run ends with the failed event.
    if (!*stored) {
        LOG_WARN("Scorecard {} was not stored: the scorecard it replaces is gone", row.id);
        return util::make_error("The interview's scorecard is gone");
    }
    return {};
}

}  // namespace

// Sources are tried in order and the first that applies supplies the whole list; blocks from two
// sources are never mixed.
Result<std::vector<ResolvedBlock>> ScorecardService::resolve_blocks(
    const database::DatabaseManager& db, const std::string& meeting_id,
    const std::optional<std::string>& vacancy_id) {
    std::vector<ResolvedBlock> blocks;
    // A failed read of the interview's blocks falls through to the vacancy, as if it had none.
    if (auto visible = database::InterviewScorecardBlockRepository::get_visible_blocks(db, meeting_id);
        visible) {
        for (const auto& b : *visible) blocks.push_back({b.id, b.name, b.prompt});
        // An interview without visible blocks goes on to the next source, unlike a vacancy whose
        // enabled list is empty.
        if (!blocks.empty()) return blocks;
    }
    if (vacancy_id && !vacancy_id->empty()) {
        auto linked = database::VacancyScorecardBlockRepository::get_blocks_for_vacancy(db, *vacancy_id);
        // Unlike the interview read above, a failure here ends the resolution: going on to the
        // defaults would score against blocks the vacancy did not choose.
        if (!linked) return std::move(linked).take_error();
        for (const auto& b : *linked)
            if (b.enabled) blocks.push_back({b.id, b.name, b.prompt});
        return blocks;  // even when empty: the vacancy switched every block off
    }
    // Reached only when no vacancy is named or its id is empty.
    auto defaults = database::ScorecardBlockRepository::get_defaults(db);
    if (!defaults) return std::move(defaults).take_error();
    for (const auto& b : *defaults) blocks.push_back({b.id, b.name, b.prompt});
    return blocks;
}

// Counts cover only blocks the batch gave text for. With five requests, three texts and two empty
// ids, the result is at most three completed; the other two are counted by the caller's retry, and
// counting them here too would give seven.
BlockCounts ScorecardService::save_batch_result(SectionOutcomes& sections, const llm::BatchResult& result) {
    BlockCounts counts;
    for (const auto& [section_id, content] : result.contents) {
        if (store_section(sections, section_id, content, "completed", "Failed to save batch section"))
            ++counts.completed;
        else
            ++counts.failed;
    }
    // The text is stored before the retry, so the section already has something to show while its
    // single call runs.
    for (const auto& section_id : result.empty_block_ids)
        store_section(sections, section_id, std::string(kNoInformationText), "completed",
                      "Failed to save no-info message for section");
    return counts;
}

BlockCounts ScorecardService::generate_sequential(const HttpClient& client, const llm::LlmGateway& gateway,
                                                  const llm::LlmConfig& config, std::string_view transcript,
                                                  const std::vector<llm::BlockRequest>& requests,
                                                  const llm::GenerationContext& context,
                                                  SectionOutcomes& sections) {
    BlockCounts counts;
    // A failed block does not stop the loop. Each request adds exactly one to either count, so
    // completed plus failed equals the number of requests.
    for (const auto& request : requests) {
        auto content = llm::generate_single(client, gateway, config, transcript, request, context);
        if (!content) {
            LOG_ERROR("Failed to generate section '{}': {}", request.block_name, content.error());
            (void)sections.store(request.block_id, "", "failed");
            ++counts.failed;
        } else if (store_section(sections, request.block_id, *content, "completed",
                                 "Failed to save section")) {
            ++counts.completed;
        } else {
            ++counts.failed;
        }
    }
    return counts;
}

void ScorecardService::generate_scorecard_background(const ServiceContext& ctx, LiveRuns::Claim& run,
                                                     const NewScorecard& scorecard,
                                                     const std::string& transcript,
                                                     const std::optional<std::string>& vacancy_id,
                                                     const std::optional<std::string>& cv_text) {
    const database::DatabaseManager& db = ctx.db;
    const std::string& scorecard_id = scorecard.row.id;
    const std::string& meeting_id = scorecard.row.meeting_id;
    // Fixed for the whole run: when true, the new scorecard's sections stay in memory and no
    // status is written for it until the whole is stored.
    const bool held = scorecard.kept.has_value();
    LOG_INFO("Starting scorecard generation for meeting_id: {}, scorecard_id: {}, vacancy_id: {}", meeting_id,
             scorecard_id, debug_optional(vacancy_id));
    // Shared ending for the early exits. The stored text and the event text are separate, since
    // the stored one may carry a prefix such as "Failed to fetch blocks: ". With a kept scorecard
    // no status is written, as the new scorecard has no row of its own yet.
    auto fail = [&](const std::string& stored_error, const std::string& event_error) {
        if (held)
            LOG_INFO("Scorecard {} stays: the generation of {} failed", *scorecard.kept, scorecard_id);
        else
            (void)ScorecardRepository::update_scorecard_status(db, scorecard_id, "failed", stored_error);
        // The status is written first and the claim freed second, so a new run cannot start before
        // this one has recorded its failure.
        run.release();
        ctx.app->emit(
            "scorecard-generation-failed",
            Json{{"meeting_id", meeting_id}, {"scorecard_id", scorecard_id}, {"error", event_error}});
    };

    auto blocks = resolve_blocks(db, meeting_id, vacancy_id);
    if (!blocks) {
        LOG_ERROR("Failed to fetch blocks for vacancy {}: {}", debug_optional(vacancy_id), blocks.error());
        return fail("Failed to fetch blocks: " + blocks.error(), blocks.error());
    }
    if (blocks->empty()) {
        LOG_ERROR("No enabled blocks found for scorecard {}", scorecard_id);
        return fail("No enabled blocks found", "No enabled blocks found");
    }

    const auto now = database::DateTimeUtc::now();
    std::vector<database::ScorecardSectionModel> sections;
    std::vector<llm::BlockRequest> requests;
    // Name and prompt are copied into the section, so it keeps the wording used for this run. The
    // index becomes the position, which preserves the order resolve_blocks gave.
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        const ResolvedBlock& b = (*blocks)[i];
        database::ScorecardSectionModel s;
        s.id = "ssec-" + database::new_uuid_v4();
        s.scorecard_id = scorecard_id;
        s.scorecard_block_id = b.id;
        s.block_name = b.name;
        s.block_prompt = b.prompt;
        s.position = static_cast<std::int32_t>(i);
        s.status = "pending";
        s.created_at = s.updated_at = now;
        // The request's block id is the section id, not the library block's id. The batch result
        // and the single calls are therefore stored directly by that id. It must be copied before
        // `s` is moved below.
        requests.push_back({s.id, b.name, b.prompt});
        sections.push_back(std::move(s));
    }
    // Rows must exist before the first outcome is stored in them. A failed insert ends the run,
    // while a failed status update is only logged and the generation goes on.
    if (!held) {
        if (auto created = ScorecardRepository::create_sections(db, sections); !created) {
            LOG_ERROR("Failed to create scorecard sections: {}", created.error());
            return fail("Failed to create sections: " + created.error(), created.error());
        }
        if (auto updated =
                ScorecardRepository::update_scorecard_status(db, scorecard_id, "generating", std::nullopt);
            !updated)
            LOG_ERROR("Failed to update scorecard status to generating: {}", updated.error());
    }
    const auto total = static_cast<std::uint32_t>(sections.size());
    ctx.app->emit("scorecard-generation-started", Json{{"meeting_id", meeting_id},
                                                       {"scorecard_id", scorecard_id},
                                                       {"total_blocks", total},
                                                       {"replacing", held}});

    // Comes after the started event, so a missing API key shows up as a start followed by a
    // failure.
    auto config = resolve_llm_config(db, ctx.gateway);
    if (!config) {
        LOG_ERROR("Failed to resolve LLM config: {}", config.error());
        return fail(config.error(), config.error());
    }
    const llm::GenerationContext context{meeting_id, cv_text, fetch_vacancy_description(db, vacancy_id)};
    const HttpClient client(ctx.http_options);
    StoredSections stored(db);
    HeldSections own_copy(sections);
    // The cast gives both branches of the conditional one common base type. At the end store_whole
    // is handed `sections` itself, not own_copy.
    SectionOutcomes& outcomes = held ? static_cast<SectionOutcomes&>(own_copy) : stored;
    for (const auto& s : requests) (void)outcomes.store(s.block_id, "", "generating");

    BlockCounts counts;
    auto batch = generate_batch(client, ctx.gateway, *config, transcript, requests, context);
    // Covers a failed call as well as an answer that could not be parsed. All requests are then
    // asked one by one, and the counts come from that pass alone.
    if (!batch) {
        LOG_ERROR("Batch generation failed, falling back to sequential: {}", batch.error());
        counts = generate_sequential(client, ctx.gateway, *config, transcript, requests, context, outcomes);
    } else {
        counts = save_batch_result(outcomes, *batch);
        const std::set<std::string> retry_ids(batch->empty_block_ids.begin(), batch->empty_block_ids.end());
        if (!retry_ids.empty()) {
            LOG_INFO("Retrying {} failed blocks individually", retry_ids.size());
            std::vector<llm::BlockRequest> retry;
            // Filtering the original requests keeps block order and brings each block's name and
            // prompt along, which the ids alone do not carry.
            for (const auto& r : requests)
                if (retry_ids.contains(r.block_id)) retry.push_back(r);
            auto retried =
                generate_sequential(client, ctx.gateway, *config, transcript, retry, context, outcomes);
            // Adds up without overlap, because the batch left these blocks uncounted. Three batch
            // texts plus two retries, one of which fails, give four completed and one failed.
            counts.completed += retried.completed;
            counts.failed += retried.failed;
        }
    }

    // Sent once, after the batch and any retries, not once per block. Its `completed` field counts
    // failures too: four completed and one failed report 5 of 5.
    ctx.app->emit("scorecard-block-completed", Json{{"meeting_id", meeting_id},
                                                    {"scorecard_id", scorecard_id},
                                                    {"block_name", "batch"},
                                                    {"completed", counts.completed + counts.failed},
                                                    {"total", total}});
    // Five and zero give "completed", zero and five "failed", four and one
    // "completed_with_errors".
    const char* status = counts.failed == 0      ? "completed"
                         : counts.completed == 0 ? "failed"
                                                 : "completed_with_errors";
    // Without a kept scorecard the sections are already stored and only the status is missing.
    // With one, a run without a single completed block leaves it in place, yet still ends with the
    // completed event below, carrying the status "failed".
    if (!held) {
        (void)ScorecardRepository::update_scorecard_status(db, scorecard_id, status, std::nullopt);
    } else if (counts.completed == 0) {
        LOG_INFO("Scorecard {} stays: the generation of {} stored nothing usable", *scorecard.kept,
                 scorecard_id);
    } else if (auto stored_whole = store_whole(db, scorecard, status, sections); !stored_whole) {
        // The first argument goes unused here, since fail writes a stored error only when no
        // scorecard is kept. The return matters: without it a second closing event would follow.
        return fail("", stored_whole.error());
    }
    // Comes after the last write, so a run started on hearing the event finds this one's result
    // already settled.
    run.release();
    ctx.app->emit("scorecard-generation-completed", Json{{"meeting_id", meeting_id},
                                                         {"scorecard_id", scorecard_id},
                                                         {"status", status},
                                                         {"completed", counts.completed},
                                                         {"failed", counts.failed}});
    LOG_INFO("Scorecard generation finished for meeting_id: {}, status: {}, completed: {}, failed: {}",
             meeting_id, status, counts.completed, counts.failed);
}

}  // namespace tavelo::scorecards
