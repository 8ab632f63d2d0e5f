/*
 * Binds the commands that read and save the model and transcription settings. Each handler takes
 * the AppState and its arguments, calls SettingsRepository on the state's database and turns the
 * result into JSON. Repository errors are logged and returned to the caller, except that an
 * unreadable transcript key still lets the configuration through. A missing configuration row is
 * no error: the reply then carries the defaults below. The authToken argument is read but its
 * value is not used.
 */
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/api/api_commands.h"
#include "database/repositories/settings_repository.h"

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::database::api {
namespace {
constexpr std::string_view kLogTarget = "app_lib::api";

// Values for replies when no row exists; they are returned, not stored. kDefaultProvider also
// marks the built-in gateway in stored rows, where kDefaultModel replaces the saved model.
constexpr const char* kDefaultProvider = "default";
constexpr const char* kDefaultModel = "deepseek/deepseek-chat-v3-0324";
constexpr const char* kDefaultWhisperModel = "small";
constexpr const char* kDefaultTranscriptProvider = "localWhisper";
constexpr const char* kDefaultTranscriptModel = "small";

// Shared by the stored and the default reply, so both have the same five fields and a missing key
// or endpoint is still present in the object.
Json model_config_json(const std::string& provider, const std::string& model,
                       const std::string& whisper_model, const std::optional<std::string>& api_key,
                       const std::optional<std::string>& api_endpoint) {
    return Json{{"provider", provider},
                {"model", model},
                {"whisperModel", whisper_model},
                {"apiKey", optional_json(api_key)},
                {"apiEndpoint", optional_json(api_endpoint)}};
}

// Common success reply of both save commands. A failure takes the error path of Result instead, so
// status has no other value here.
Json save_reply(const char* message) { return Json{{"message", message}, {"status", "success"}}; }

}  // namespace

void register_config_commands(CommandRegistry& registry) {
    registry.bind("api_get_model_config", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        (void)args.optional<std::string>("authToken");
        LOG_INFO("api_get_model_config called (native)");
        auto row = SettingsRepository::get_model_config(state->db);
        // The result has two layers: the outer one holds a failed read, the inner optional says
        // whether a row exists. The error has to be ruled out before the inner one is looked at.
        if (!row) {
            LOG_ERROR("\u274c Failed to get model config from database: {}", row.error());
            return std::move(row).take_error();
        }
        if (!*row) {
            LOG_INFO("\u26a0\ufe0f No model config found in database - returning default config");
            return model_config_json(kDefaultProvider, kDefaultModel, kDefaultWhisperModel, std::nullopt,
                                     std::nullopt);
        }
        Setting s = std::move(**row);
        // The built-in gateway has its own model and key; the user's stored ones do not apply to it. A
        // key-less provider reads back no key (null), as the transcription configuration does.
        if (s.provider == kDefaultProvider) {
            // Only the local copy changes, the stored row stays as it is. A row with provider
            // "default", model "x" and a key is answered with kDefaultModel and no key, while
            // whisperModel and apiEndpoint are passed on as saved.
            s.model = kDefaultModel;
            s.apiKey.reset();
        }
        LOG_INFO(
            "\u2705 Found model config in database: provider={}, model={}, whisperModel={}, apiEndpoint={}",
            s.provider, s.model, s.whisperModel, debug_optional(s.apiEndpoint));
        return model_config_json(s.provider, s.model, s.whisperModel, s.apiKey, s.apiEndpoint);
    });

    registry.bind("api_save_model_config", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto provider = args.required<std::string>("provider");
        auto model = args.required<std::string>("model");
        auto whisper_model = args.required<std::string>("whisperModel");
        auto api_key = args.optional<std::string>("apiKey");
        auto api_endpoint = args.optional<std::string>("apiEndpoint");
        (void)args.optional<std::string>("authToken");
        // Lists the settings but not the API key, which must stay out of the log files.
        LOG_INFO(
            "\U0001f4be api_save_model_config called (native): provider='{}', model='{}', whisperModel='{}', "
            "apiEndpoint={}",
            provider, model, whisper_model, debug_optional(api_endpoint));
        // The key goes on as an optional, so the repository can still tell an absent key from an
        // empty one.
        auto saved = SettingsRepository::save_model_config(state->db, provider, model, whisper_model, api_key,
                                                           api_endpoint);
        if (!saved) {
            LOG_ERROR("\u274c Failed to save model config to database: {}", saved.error());
            return std::move(saved).take_error();
        }
        LOG_INFO("\u2705 Successfully saved model configuration to database");
        return save_reply("Model configuration saved successfully");
    });

    registry.bind("api_get_api_key", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto provider = args.required<std::string>("provider");
        (void)args.optional<std::string>("authToken");
        LOG_INFO("api_get_api_key called (native) for provider '{}'", provider);
        auto key = SettingsRepository::get_api_key(state->db);
        if (!key) {
            LOG_ERROR("Failed to get API key for provider '{}': {}", provider, key.error());
            return std::move(key).take_error();
        }
        LOG_INFO("Successfully retrieved API key for provider '{}'.", provider);
        // A key that is not stored becomes an empty string, so a successful reply is a string and
        // never null. A failed read has already returned above.
        return Json(key->value_or(""));
    });

    // Has four outcomes: no row gives the local defaults with a null key, a row with a readable or
    // absent key gives that key or null, an unreadable key store gives an empty string, and
    // another key error fails the command.
    registry.bind("api_get_transcript_config", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        (void)args.optional<std::string>("authToken");
        LOG_INFO("api_get_transcript_config called (native)");
        // The row and its key in one read: a keyring that does not answer costs one bound, not two.
        auto row = SettingsRepository::get_transcript_config_with_key(state->db);
        if (!row) {
            LOG_ERROR("Failed to get transcript config: {}", row.error());
            return std::move(row).take_error();
        }
        if (!*row) {
            LOG_INFO("No transcript config found, returning default.");
            return Json{{"provider", kDefaultTranscriptProvider},
                        {"model", kDefaultTranscriptModel},
                        {"apiKey", nullptr}};
        }
        const auto& s = (*row)->setting;
        LOG_INFO("Found transcript config: provider={}, model={}", s.provider, s.model);
        // Kept apart from the row's own error, so that a failed key read does not hide a provider
        // and model that were read successfully.
        const auto& key_error = (*row)->key_error;
        // Without a keyring that answers the chosen engine still shows, with no key: the pages need the
        // setting whether or not a keyring runs. A key that is needed is read on its own and fails with the
        // cause. A provider that takes a key reads back a text either way.
        if (key_error && is_key_unreadable(key_error->kind)) {
            // Logged as a warning because the command still succeeds; the empty string also lets
            // the caller tell this case from a provider without a key, which reads null.
            LOG_WARN("Transcript API key for provider {} not read: {}", s.provider, key_error->message);
            return Json{{"provider", s.provider}, {"model", s.model}, {"apiKey", ""}};
        }
        // Must come after the unreadable case: this test matches every key error and would turn
        // that case into a failure too.
        if (key_error) {
            LOG_ERROR("Failed to get transcript API key for provider {}: {}", s.provider, key_error->message);
            return *key_error;
        }
        LOG_INFO("Successfully retrieved transcript config and API key.");
        return Json{{"provider", s.provider}, {"model", s.model}, {"apiKey", optional_json((*row)->key)}};
    });

    registry.bind("api_save_transcript_config", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto provider = args.required<std::string>("provider");
        auto model = args.required<std::string>("model");
        auto api_key = args.optional<std::string>("apiKey");
        (void)args.optional<std::string>("authToken");
        LOG_INFO("api_save_transcript_config called (native) for provider '{}'", provider);
        // An unknown provider would make every later read fail: refuse it before anything is stored.
        if (auto account = transcript_key_account(provider); !account) {
            LOG_ERROR("Failed to save transcript config: {}", account.error());
            return std::move(account).take_error();
        }
        // With a key, the key is stored first and provider and model only once it is: a key the store
        // cannot take changes nothing.
        if (api_key && !api_key->empty()) {
            LOG_INFO("API key provided, saving for transcript provider...");
            if (auto saved =
                    SettingsRepository::save_transcript_config_with_key(state->db, provider, model, *api_key);
                !saved) {
                LOG_ERROR("Failed to save transcript API key: {}", saved.error());
                return std::move(saved).take_error();
            }
        } else if (auto saved = SettingsRepository::save_transcript_config(state->db, provider, model);
                   !saved) {
            LOG_ERROR("Failed to save transcript config: {}", saved.error());
            return std::move(saved).take_error();
        }
        // Both branches meet here, so the reply does not tell whether a key was part of the save.
        LOG_INFO("Successfully saved transcript configuration.");
        return save_reply("Transcript configuration saved successfully");
    });

    registry.bind("api_get_transcript_api_key", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto provider = args.required<std::string>("provider");
        (void)args.optional<std::string>("authToken");
        LOG_INFO("api_get_transcript_api_key called (native) for provider '{}'", provider);
        // Looks the key up for the provider in the arguments, not the one in the saved
        // configuration. Unlike api_get_transcript_config, it makes no exception for an unreadable
        // key store: the caller gets the error.
        auto key = SettingsRepository::get_transcript_api_key(state->db, provider);
        if (!key) {
            LOG_ERROR("Failed to get transcript API key for provider '{}': {}", provider, key.error());
            return std::move(key).take_error();
        }
        LOG_INFO("Successfully retrieved transcript API key for provider '{}'.", provider);
        // As with the model key, success without a stored key reads as an empty string.
        return Json(key->value_or(""));
    });
}

}  // namespace tavelo::database::api
