#pragma once

// The scorecard generator: which blocks a scorecard gets, the one batch call with its per-block fallback,
// missing-block generation and the regeneration of one section. Stateless apart from the live-run record.

#include "database/database_manager.h"
#include "llm/batch_response.h"
#include "llm/llm_client.h"
#include "llm/scorecard_prompt.h"
#include "net/http_client.h"
#include "scorecards/live_runs.h"
#include "scorecards/section_outcomes.h"
#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::scorecards {

// Stored as a section's content when the batch answer gave its block nothing usable (142 bytes).
inline constexpr std::string_view kNoInformationText =
    "Недостаточно информации для оценки данной области. / Not enough information to evaluate this area.";

// A "generating" scorecard or section that no live run owns counts as abandoned from this age.
inline constexpr std::chrono::seconds kStaleGeneratingAge{120};

// What every operation needs; copies share the pool and the live-run record.
struct ServiceContext {
    database::DatabaseManager db;
    core::AppHandle* app = nullptr;  // emits the events; lives as long as the process
    llm::LlmGateway gateway;
    net::HttpClientOptions http_options;
    std::shared_ptr<LiveRuns> live;
};

struct ResolvedBlock {
    std::string id;
    std::string name;
    std::string prompt;
};

// The scorecard a whole generation makes. With `kept`, the meeting's earlier scorecard (which holds
// content) stays as it is until this one is stored whole at the run's end, and stays for good when the run
// stores nothing usable; without it, `row` is stored already in place of any earlier one.
struct NewScorecard {
    database::ScorecardModel row;
    std::optional<std::string> kept;
};

struct BlockCounts {
    std::uint32_t completed = 0;
    std::uint32_t failed = 0;
};

struct ScorecardService {
    // The whole run after `generate_scorecard` answered; every outcome is stored and announced. `run` is
    // the meeting's claim, released just before the run's last event.
    static void generate_scorecard_background(const ServiceContext& ctx, LiveRuns::Claim& run,
                                              const NewScorecard& scorecard, const std::string& transcript,
                                              const std::optional<std::string>& vacancy_id,
                                              const std::optional<std::string>& cv_text);
    // Visible interview blocks, else the vacancy's enabled ones (even none), else the defaults.
    static util::Result<std::vector<ResolvedBlock>> resolve_blocks(
        const database::DatabaseManager& db, const std::string& meeting_id,
        const std::optional<std::string>& vacancy_id);
    // Stores the usable texts ("completed") and the no-information text for the rest (not counted).
    static BlockCounts save_batch_result(SectionOutcomes& sections, const llm::BatchResult& result);
    // One call per request, in order; each outcome stored in the section the request names.
    static BlockCounts generate_sequential(const net::HttpClient& client, const llm::LlmGateway& gateway,
                                           const llm::LlmConfig& config, std::string_view transcript,
                                           const std::vector<llm::BlockRequest>& requests,
                                           const llm::GenerationContext& context, SectionOutcomes& sections);
    // The stored LLM settings; the built-in provider also needs the gateway's key.
    static util::Result<llm::LlmConfig> resolve_llm_config(const database::DatabaseManager& db,
                                                           const llm::LlmGateway& gateway);
    // None when no vacancy is named, it is missing, its description is empty, or the read fails.
    static std::optional<std::string> fetch_vacancy_description(const database::DatabaseManager& db,
                                                                const std::optional<std::string>& vacancy_id);
    // Appends and generates one section for a block added after the scorecard was made.
    static util::Result<void> generate_new_block(const ServiceContext& ctx, const std::string& scorecard_id,
                                                 const std::string& block_id, const std::string& meeting_id,
                                                 const std::string& transcript,
                                                 const std::optional<std::string>& vacancy_id,
                                                 const std::optional<std::string>& cv_text);
    // Asks again for one section of the meeting's scorecard; its old content and status stay until the
    // new content is stored, and come back when the generation fails.
    static util::Result<std::string> regenerate_single_block(const ServiceContext& ctx,
                                                             const std::string& section_id,
                                                             const std::string& meeting_id,
                                                             const std::string& transcript,
                                                             const std::optional<std::string>& cv_text,
                                                             const std::optional<std::string>& vacancy_id);
};

// Whole seconds from `then` to now, truncated toward zero (negative when `then` lies ahead).
std::int64_t age_seconds(const database::DateTimeUtc& then);

}  // namespace tavelo::scorecards
