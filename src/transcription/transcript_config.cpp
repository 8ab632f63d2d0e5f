/*
 * Reads the stored transcription provider and model through the app's managed database state. A
 * missing row is a normal outcome and becomes the default, while missing state, a failed query or
 * a rejected provider is an error. A successful result therefore holds a value here, although its
 * type also allows an empty one.
 */
#include "transcription/transcript_config.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/query.h"
#include "database/records.h"
#include "database/repositories/settings_repository.h"

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::transcription {
namespace {
constexpr std::string_view kLogTarget = "app_lib::api";
}  // namespace

Result<std::optional<TranscriptConfig>> read_transcript_config(AppHandle& app) {
    auto state = app.managed().try_get<database::AppState>();
    if (!state) return make_error("state() called before manage() for tavelo::db::AppState");

    // The row only: the key columns are never consulted, so no secret is touched.
    auto row = database::query_optional<database::TranscriptSetting>(
        state->db.pool(), "SELECT * FROM transcript_settings LIMIT 1");
    if (!row) {
        LOG_ERROR("Failed to get transcript config: {}", row.error());
        return std::move(row).take_error();
    }
    // The outer result says whether the query ran, the inner optional whether it found a row.
    if (!*row) {
        LOG_INFO("No transcript config found, returning default.");
        return std::optional<TranscriptConfig>(TranscriptConfig{kLocalWhisperProvider, "small"});
    }
    const auto& s = **row;
    LOG_INFO("Found transcript config: provider={}, model={}", s.provider, s.model);
    // Only the success of this lookup matters: it rejects a provider outside the known list, and
    // the account itself is dropped.
    if (auto account = database::transcript_key_account(s.provider); !account) {
        LOG_ERROR("Failed to get transcript API key for provider {}: {}", s.provider, account.error());
        return std::move(account).take_error();
    }
    return std::optional<TranscriptConfig>(TranscriptConfig{s.provider, s.model});
}

}  // namespace tavelo::transcription
