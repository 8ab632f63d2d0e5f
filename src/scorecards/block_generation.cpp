// One section at a time: a block added after the scorecard was made, and the regeneration of a section.
#include "core/app_handle.h"
#include "core/logging/log.h"
#include "database/repositories/scorecard_block_repository.h"
#include "database/repositories/scorecard_repository.h"
#include "database/uuid.h"
#include "llm/generate_single.h"
#include "scorecards/scorecard_service.h"

#include <fmt/format.h>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::scorecards {

using net::HttpClient;

namespace {
constexpr std::string_view kLogTarget = "app_lib::scorecard::service";

using database::ScorecardRepository;

// Both events of a section's run carry this same payload, so a listener can match the
// "regenerated" event to the "regenerating" one by `section_id`.
Json section_event(const std::string& meeting_id, const std::string& scorecard_id,
                   const std::string& section_id, const std::string& block_name) {
    return Json{{"meeting_id", meeting_id},
                {"scorecard_id", scorecard_id},
                {"section_id", section_id},
                {"block_name", block_name}};
}

// Whether an existing section of the block keeps a new one from being made. A "generating" section that
// no live task writes and that has not changed for a while was abandoned (a crash, a failed save): it is
// marked "failed" so it never spins for good, and the block is generated again.
bool section_blocks_new_one(const ServiceContext& ctx, const database::ScorecardSectionModel& s,
                            const std::string& meeting_id) {
    // The status alone proves nothing, because a run that died leaves the row at "generating". The
    // claims in `ctx.live` and the row's age decide whether somebody may still be writing it.
    if (s.status == "generating") {
        // Both claims are asked because a whole-scorecard run claims the meeting, while the
        // functions below claim the single section.
        const bool live = ctx.live->section_running(s.id) || ctx.live->meeting_running(meeting_id);
        // Either sign is enough to skip. With a limit of 120 seconds, an unclaimed row changed 119
        // seconds ago still blocks, and one changed 120 seconds ago is given up.
        if (live || age_seconds(s.updated_at) < kStaleGeneratingAge.count()) {
            LOG_INFO("Section already generating for block {}, skipping", s.scorecard_block_id);
            return true;
        }
        LOG_WARN("Section {} was left generating, marking it failed", s.id);
        (void)ScorecardRepository::update_section_status(ctx.db, s.id, "failed");
        return false;
    }
    // "completed" counts only together with stored content. A completed row without content, like
    // a "failed" one, falls through to false and lets the block be generated.
    if (s.status == "completed" && s.content) {
        LOG_INFO("Section already exists with content for block {}, skipping", s.scorecard_block_id);
        return true;
    }
    return false;
}

}  // namespace

// Runs as a background task started by `generate_missing_scorecard_block`: it inserts a
// "generating" section, asks the model, and then fills that row or marks it "failed". The caller
// only logs the returned error, so the row's status and the two events carry the outcome to the
// pages.
Result<void> ScorecardService::generate_new_block(const ServiceContext& ctx, const std::string& scorecard_id,
                                                  const std::string& block_id, const std::string& meeting_id,
                                                  const std::string& transcript,
                                                  const std::optional<std::string>& vacancy_id,
                                                  const std::optional<std::string>& cv_text) {
    const database::DatabaseManager& db = ctx.db;
    // A section that blocks a new one ends the call with success and without an event: asking
    // twice for the same block is not an error.
    if (auto existing = ScorecardRepository::get_section_by_block(db, scorecard_id, block_id);
        existing && *existing)
        if (section_blocks_new_one(ctx, **existing, meeting_id)) return ok_result();

    // The block and the position are read before anything is inserted, so an error up to here
    // leaves no half-made section behind.
    auto block = database::ScorecardBlockRepository::get_by_id(db, block_id);
    if (!block) return make_error("Failed to fetch block: " + block.error());
    if (!*block) return make_error(fmt::format("Block {} not found", block_id));
    auto max_position = ScorecardRepository::get_max_section_position(db, scorecard_id);
    if (!max_position) return make_error("Failed to get max position: " + max_position.error());

    database::ScorecardSectionModel s;
    s.id = "ssec-" + database::new_uuid_v4();
    s.scorecard_id = scorecard_id;
    s.scorecard_block_id = block_id;
    // Name and prompt are copied into the section. `regenerate_single_block` later works from
    // these copies, so it does not read the library block again.
    s.block_name = (*block)->name;
    s.block_prompt = (*block)->prompt;
    // The new section goes last: with a highest position of 4 it gets 5, and on a scorecard
    // without sections it gets 0.
    s.position = *max_position ? **max_position + 1 : 0;
    s.status = "generating";
    s.created_at = s.updated_at = database::DateTimeUtc::now();
    // Claimed before the row exists, so nobody can read a "generating" row that has no live owner
    // and take it for an abandoned one. The claim is a local and must stay in scope until the
    // final status is written.
    auto claim = ctx.live->claim_section(s.id);
    if (auto created = ScorecardRepository::create_sections(db, {s}); !created)
        return make_error("Failed to create section: " + created.error());
    // Sent only once the row is stored, so a page that reads the scorecard on this event finds the
    // section.
    ctx.app->emit("scorecard-block-regenerating",
                  section_event(meeting_id, scorecard_id, s.id, s.block_name));

    // Every failure between the insert and the save must leave through here, or the row would stay
    // at "generating". If the status write fails too, its error is returned in place of the
    // original one.
    auto mark_failed = [&](const std::string& error) -> Result<void> {
        auto updated = ScorecardRepository::update_section_content(db, s.id, "", "failed");
        if (!updated) return make_error("Failed to update status: " + updated.error());
        return make_error(error);
    };
    // Resolved after the insert, so a configuration error shows on the scorecard as a failed
    // section.
    auto config = resolve_llm_config(db, ctx.gateway);
    if (!config) return mark_failed(config.error());
    const llm::GenerationContext context{meeting_id, cv_text, fetch_vacancy_description(db, vacancy_id)};
    const HttpClient client(ctx.http_options);
    auto content = llm::generate_single(client, ctx.gateway, *config, transcript,
                                        {s.id, s.block_name, s.block_prompt}, context);
    if (!content) {
        LOG_ERROR("Failed to generate block {}: {}", s.block_name, content.error());
        return mark_failed(content.error());
    }
    // The result has two layers: an error means the write itself failed, false means that no row
    // has this id any more. After a failed write the row stays "generating" until it is old enough
    // for `section_blocks_new_one` to fail it.
    auto saved = ScorecardRepository::update_section_content(db, s.id, *content, "completed");
    if (!saved) return make_error("Failed to save content: " + saved.error());
    if (!*saved) return make_error(fmt::format("Section {} not found", s.id));  // the scorecard was replaced
    ctx.app->emit("scorecard-block-regenerated", section_event(meeting_id, scorecard_id, s.id, s.block_name));
    return ok_result();
}

// Works on the existing row and returns the new text to the caller. Until the new text is saved
// the old content stays stored, so a failure only has to put the status back.
Result<std::string> ScorecardService::regenerate_single_block(const ServiceContext& ctx,
                                                              const std::string& section_id,
                                                              const std::string& meeting_id,
                                                              const std::string& transcript,
                                                              const std::optional<std::string>& cv_text,
                                                              const std::optional<std::string>& vacancy_id) {
    const database::DatabaseManager& db = ctx.db;
    // One text for a missing section, a section of another scorecard and a row that vanished
    // during the run.
    const std::string not_found = fmt::format("Section {} not found", section_id);
    auto section = ScorecardRepository::get_section_by_id(db, section_id);
    if (!section) return make_error("Failed to fetch section: " + section.error());
    if (!*section) return make_error(not_found);
    // Only a section of this meeting's scorecard: another meeting's transcript must never fill it.
    auto scorecard = ScorecardRepository::get_scorecard_by_meeting(db, meeting_id);
    if (!scorecard) return make_error("Failed to fetch section: " + scorecard.error());
    if (!*scorecard || (*scorecard)->id != (*section)->scorecard_id) return make_error(not_found);
    // A snapshot taken before the row is marked: `s.status` keeps the earlier status, which
    // `old_status` below relies on. It refers into `section`, which must outlive it.
    const database::ScorecardSectionModel& s = **section;

    auto config = resolve_llm_config(db, ctx.gateway);
    // Nothing has been written yet, so this error needs no `restore`.
    if (!config) return std::move(config).take_error();
    const llm::GenerationContext context{meeting_id, cv_text, fetch_vacancy_description(db, vacancy_id)};
    const HttpClient client(ctx.http_options);

    // The content stays while the model is asked; only the status says a regeneration runs.
    auto claim = ctx.live->claim_section(s.id);
    auto marked = ScorecardRepository::update_section_status(db, s.id, "generating");
    if (!marked) return make_error("Failed to update section status: " + marked.error());
    if (!*marked) return make_error(not_found);
    ctx.app->emit("scorecard-block-regenerating",
                  section_event(meeting_id, s.scorecard_id, s.id, s.block_name));

    // An abandoned "generating" section comes back as "failed", never as generating again.
    const std::string old_status = s.status == "generating" ? "failed" : s.status;
    // Only the status is written back; the content was never touched. A section that was
    // "completed" before a failed model call is "completed" again with its old text.
    auto restore = [&](const std::string& error) -> Result<std::string> {
        auto restored = ScorecardRepository::update_section_status(db, s.id, old_status);
        if (!restored) return make_error("Failed to update status: " + restored.error());
        return make_error(error);
    };
    auto content = llm::generate_single(client, ctx.gateway, *config, transcript,
                                        {s.id, s.block_name, s.block_prompt}, context);
    if (!content) return restore(content.error());
    auto saved = ScorecardRepository::update_section_content(db, s.id, *content, "completed");
    if (!saved) return restore("Failed to save regenerated content: " + saved.error());
    if (!*saved) return make_error(not_found);  // the scorecard was replaced meanwhile
    ctx.app->emit("scorecard-block-regenerated",
                  section_event(meeting_id, s.scorecard_id, s.id, s.block_name));
    return std::move(content).value();
}

}  // namespace tavelo::scorecards
