// What an operation reads before it calls the model: the LLM settings and the vacancy description.
#include "core/logging/log.h"
#include "database/repositories/candidate_repository.h"
#include "database/repositories/settings_repository.h"
#include "llm/llm_provider.h"
#include "scorecards/scorecard_service.h"

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::scorecards {

Result<llm::LlmConfig> ScorecardService::resolve_llm_config(const database::DatabaseManager& db,
                                                            const llm::LlmGateway& gateway) {
    // The built-in provider needs the deployment's gateway key; without it the run ends here, with the
    // text the pages answer with their not-configured box, and nothing is sent.
    auto gateway_key_missing = [&](const std::string& provider_text) -> Result<llm::LlmConfig> {
        return make_error(ErrorKind::NotReady, "API key not found for " + provider_text);
    };
    // The key is read once, below, by the read that fails with its cause.
    auto row = database::SettingsRepository::get_model_row(db);
    if (!row) return make_error("Failed to get model config: " + row.error());
    if (!*row) {
        if (gateway.default_api_key.empty()) return gateway_key_missing("default");
        return llm::LlmConfig{};
    }
    const database::Setting& setting = **row;
    auto provider = llm::llm_provider_from_str(setting.provider);
    if (!provider) return std::move(provider).take_error();
    llm::LlmConfig config{*provider, setting.model, {}, setting.apiEndpoint};
    if (*provider == llm::LLMProvider::Default && gateway.default_api_key.empty())
        return gateway_key_missing(setting.provider);
    if (*provider != llm::LLMProvider::Default) {
        // A key the keyring did not give (no answer, locked, a cancelled prompt) ends the run here with its
        // cause: nothing is sent without it.
        auto key = database::SettingsRepository::get_api_key(db);
        if (!key) return make_error("Failed to get API key: " + key.error());
        // The pages recognise this text; it names the provider as stored.
        if (!*key) return make_error("API key not found for " + setting.provider);
        config.api_key = **key;
    }
    return config;
}

std::optional<std::string> ScorecardService::fetch_vacancy_description(
    const database::DatabaseManager& db, const std::optional<std::string>& vacancy_id) {
    if (!vacancy_id || vacancy_id->empty()) return std::nullopt;
    auto vacancy = database::VacancyRepository::get_by_id(db, *vacancy_id);
    if (!vacancy || !*vacancy || (*vacancy)->description.empty()) return std::nullopt;
    return (*vacancy)->description;
}

std::int64_t age_seconds(const database::DateTimeUtc& then) {
    const auto now = database::DateTimeUtc::now();
    const std::int64_t nanos =
        (now.unix_seconds() - then.unix_seconds()) * 1'000'000'000 +
        (static_cast<std::int64_t>(now.nanos()) - static_cast<std::int64_t>(then.nanos()));
    return nanos / 1'000'000'000;  // truncates toward zero
}

}  // namespace tavelo::scorecards
