#include "database/repositories/settings_repository.h"

#include "core/logging/log.h"
#include "database/query.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <utility>

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {
namespace {

constexpr std::string_view kLogTarget = "app_lib::database::repositories::setting";
constexpr std::string_view kModelKeyAccount = "apiKey";
// What a key-less save leaves in the row's key column: the row holds no key, so the store must hold none
// for it, also after a process that ended before the keyring took the removal. Once the keyring is known
// to hold none the mark says so, and no launch asks it again. Either way the key is read as none without
// asking the keyring. NULL: the key, if any, is in the store. (No key a provider takes holds a blank.)
constexpr std::string_view kKeylessMark = "";
constexpr std::string_view kKeylessSettledMark = "(none: removed from the keyring)";

bool is_keyless(const std::optional<std::string>& column) {
    return column && (*column == kKeylessMark || *column == kKeylessSettledMark);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTranscriptKeyAccounts = {{
    {"localWhisper", "whisperApiKey"},
    {"openai", "openaiApiKey"},
    {"groq", "groqApiKey"},
    {"deepgram", "deepgramApiKey"},
    {"elevenLabs", "elevenLabsApiKey"},
}};

// Moves a key an earlier version left in a column into the credential store, then clears the column.
// The column is cleared only after the store holds the value.
Result<void> move_legacy_key(const DatabaseManager& db, std::string_view table, std::string_view column,
                             const std::optional<std::string>& value) {
    if (!value || is_keyless(value)) return {};
    if (auto stored = db.credentials().set(column, *value); !stored) return stored;
    auto cleared = execute(
        db.pool(), fmt::format("UPDATE {} SET {} = NULL WHERE {} IS NOT NULL", table, column, column));
    if (!cleared) return std::move(cleared).take_error();
    return {};
}

Result<std::optional<std::string>> read_key(const DatabaseManager& db, std::string_view table,
                                            std::string_view column,
                                            const std::optional<std::string>& column_value) {
    if (auto moved = move_legacy_key(db, table, column, column_value); !moved)
        return std::move(moved).take_error();
    return db.credentials().get(column);
}

// The removal a key-less row owes is written now, in the background, not at the store's next call: the
// built-in provider never makes one. Once the store owes it nothing, the row's mark says the keyring holds
// no key; under the saves' lock, as a save in between would have owed the store again.
void settle_in_background(const DatabaseManager& db, platform::KeyringPrompts prompts) {
    auto& store = db.credentials();
    store.settle_soon(
        [&store, pool = db.shared_pool(), saves = db.shared_key_saves()](const Result<void>& outcome) {
            if (!outcome) {
                LOG_WARN("The key-less configuration's old key is still in the keyring: {}", outcome.error());
                return;
            }
            LOG_INFO("The keyring holds no key for the key-less configuration");
            std::lock_guard saving(*saves);
            if (store.owes(kModelKeyAccount)) return;
            auto marked = execute(*pool, "UPDATE settings SET apiKey = ? WHERE id = '1' AND apiKey = ?",
                                  kKeylessSettledMark, kKeylessMark);
            if (!marked)
                LOG_WARN("The settings cannot say that the keyring holds no key: {}", marked.error());
        },
        prompts);
}

// A save's failure in its first step (reading the key it may have to put back), said as what the save
// was doing; nothing has changed yet.
util::Error as_save_error(util::Error error) {
    constexpr std::string_view kRead = "Credential store read failed: ";
    if (error.message.starts_with(kRead))
        error.message = "Credential store write failed: " + error.message.substr(kRead.size());
    return error;
}

// Writes a key item ahead of the row it belongs to, and puts the item back as it was when the row then
// cannot be written: the key and the row change together or not at all. A key the store cannot take
// leaves the row untouched. A write the bound cut short may still land later, and a putting back may
// fail: the store is then told what the item must hold, and writes it at its next call. A save with no
// key never waits on the keyring: the row is written and the item's removal is owed the same way, and
// settled at once in the background.
Result<void> save_key_then_row(const DatabaseManager& db, std::string_view account,
                               const std::optional<std::string>& secret,
                               const std::function<Result<std::int64_t>()>& write_row) {
    auto& store = db.credentials();
    auto row_only = [&]() -> Result<void> {
        auto written = write_row();
        if (!written) return std::move(written).take_error();
        return {};
    };
    if (!secret) {
        {
            std::lock_guard saving(db.key_saves());
            auto written = row_only();
            if (!written) return written;
            store.owe(account, std::nullopt);
        }
        settle_in_background(db, platform::KeyringPrompts::Allowed);
        return {};
    }
    // A second save waits behind the first, which is itself bounded (the keyring's answer, or a person's
    // prompt the page says is open).
    std::lock_guard saving(db.key_saves());
    auto previous = store.get(account);
    if (!previous) return as_save_error(std::move(previous).take_error());
    if (auto stored = store.set(account, *secret); !stored) {
        if (stored.error_kind() == ErrorKind::TimedOut) store.owe(account, *previous);
        return stored;
    }
    auto written = row_only();
    if (!written) {
        auto put_back = *previous ? store.set(account, **previous) : store.remove(account);
        if (!put_back) store.owe(account, *previous);
    }
    return written;
}

}  // namespace

bool is_key_unreadable(ErrorKind kind) {
    return kind == ErrorKind::NotReady || kind == ErrorKind::TimedOut || kind == ErrorKind::Cancelled;
}

Result<std::optional<std::string>> transcript_key_account(const std::string& provider) {
    if (provider == "parakeet") return std::optional<std::string>();
    for (const auto& [name, account] : kTranscriptKeyAccounts)
        if (name == provider) return std::optional<std::string>(std::string(account));
    return make_error(invalid_data_text(fmt::format("Invalid provider: {}", provider)));
}

namespace {

// The row with its key column as stored (a key an earlier version left, a mark, or NULL).
Result<std::optional<Setting>> stored_model_row(const DatabaseManager& db) {
    return query_optional<Setting>(db.pool(), "SELECT * FROM settings LIMIT 1");
}

}  // namespace

Result<std::optional<Setting>> SettingsRepository::get_model_row(const DatabaseManager& db) {
    auto row = stored_model_row(db);
    if (row && *row && is_keyless((*row)->apiKey)) (*row)->apiKey.reset();
    return row;
}

Result<std::optional<Setting>> SettingsRepository::get_model_config(const DatabaseManager& db) {
    auto row = stored_model_row(db);
    if (!row || !*row) return row;
    // A key-less row has no key to read, whatever the keyring may still hold.
    if (is_keyless((*row)->apiKey)) {
        (*row)->apiKey.reset();
        return row;
    }
    // The built-in gateway brings its own key: the store is not asked.
    if ((*row)->provider == "default" && !(*row)->apiKey) return row;
    auto key = read_key(db, "settings", kModelKeyAccount, (*row)->apiKey);
    // Without a Secret Service the settings still show (with no key); storing a key says what is missing.
    if (!key && is_key_unreadable(key.error_kind())) return row;
    if (!key) return std::move(key).take_error();
    (*row)->apiKey = std::move(key).value();
    return row;
}

Result<void> SettingsRepository::save_model_config(const DatabaseManager& db, const std::string& provider,
                                                   const std::string& model, const std::string& whisper_model,
                                                   const std::optional<std::string>& api_key,
                                                   const std::optional<std::string>& api_endpoint) {
    // An empty key is no key: it removes the stored one, and needs no keyring to be saved.
    const bool has_key = api_key && !api_key->empty();
    const auto key_column = has_key ? std::optional<std::string>() : std::optional<std::string>(kKeylessMark);
    return save_key_then_row(db, kModelKeyAccount, has_key ? api_key : std::optional<std::string>(), [&] {
        return execute(
            db.pool(),
            "INSERT INTO settings (id, provider, model, whisperModel, apiKey, apiEndpoint) "
            "VALUES ('1', ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, "
            "model = excluded.model, whisperModel = excluded.whisperModel, apiKey = excluded.apiKey, "
            "apiEndpoint = excluded.apiEndpoint",
            provider, model, whisper_model, key_column, api_endpoint);
    });
}

void SettingsRepository::settle_keyless_rows(const DatabaseManager& db) {
    auto row = stored_model_row(db);
    if (!row) {
        LOG_WARN("Cannot read the settings for their key: {}", row.error());
        return;
    }
    if (!*row || (*row)->apiKey != kKeylessMark) return;
    db.credentials().owe(kModelKeyAccount, std::nullopt);
    // Nobody asked for the keyring: a locked one is not unlocked, and the removal waits for a launch that
    // finds it open, or for a call that asks.
    settle_in_background(db, platform::KeyringPrompts::Refused);
}

Result<std::optional<std::string>> SettingsRepository::get_api_key(const DatabaseManager& db) {
    auto column = [&]() -> Result<std::optional<std::optional<std::string>>> {
        auto connection = db.pool().acquire();
        if (!connection) return std::move(connection).take_error();
        auto stmt = (*connection)->prepare("SELECT apiKey FROM settings WHERE id = '1'");
        if (!stmt) return std::move(stmt).take_error();
        auto more = stmt->step();
        if (!more) return std::move(more).take_error();
        if (!*more) return std::optional<std::optional<std::string>>();
        auto value = Row(*stmt).optional_text("apiKey");
        if (!value) return std::move(value).take_error();
        return std::optional<std::optional<std::string>>(std::move(value).value());
    }();
    if (!column) return std::move(column).take_error();
    if (!*column) return std::optional<std::string>();
    if (is_keyless(**column)) return std::optional<std::string>("");  // the keyring is not asked
    auto key = read_key(db, "settings", kModelKeyAccount, **column);
    if (!key) return std::move(key).take_error();
    return std::optional<std::string>(key->value_or(""));
}

Result<std::optional<SettingsRepository::TranscriptConfigWithKey>>
SettingsRepository::get_transcript_config_with_key(const DatabaseManager& db) {
    auto row = query_optional<TranscriptSetting>(db.pool(), "SELECT * FROM transcript_settings LIMIT 1");
    if (!row) return std::move(row).take_error();
    if (!*row) return std::optional<TranscriptConfigWithKey>();
    TranscriptConfigWithKey out{std::move(**row), std::nullopt, std::nullopt};
    // A stored provider outside the table has no key to read: its read fails, the row is still given.
    std::optional<std::string> chosen_account;
    if (auto account = transcript_key_account(out.setting.provider); !account)
        out.key_error = std::move(account).take_error();
    else
        chosen_account = std::move(account).value();
    auto& s = out.setting;
    std::pair<std::optional<std::string>*, std::string_view> fields[] = {
        {&s.whisperApiKey, "whisperApiKey"},
        {&s.deepgramApiKey, "deepgramApiKey"},
        {&s.elevenLabsApiKey, "elevenLabsApiKey"},
        {&s.groqApiKey, "groqApiKey"},
        {&s.openaiApiKey, "openaiApiKey"}};
    for (auto& [field, name] : fields) {
        const bool chosen = chosen_account == name;
        const auto column = std::move(*field);
        *field = std::nullopt;
        if (!chosen) continue;
        auto key = read_key(db, "transcript_settings", name, column);
        if (!key) {
            out.key_error = std::move(key).take_error();
            continue;
        }
        *field = *key;
        out.key = key->value_or("");
    }
    return std::optional<TranscriptConfigWithKey>(std::move(out));
}

Result<void> SettingsRepository::save_transcript_config(const DatabaseManager& db,
                                                        const std::string& provider,
                                                        const std::string& model) {
    auto written =
        execute(db.pool(),
                "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', ?, ?) "
                "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, model = excluded.model",
                provider, model);
    if (!written) return std::move(written).take_error();
    return {};
}

Result<void> SettingsRepository::save_transcript_config_with_key(const DatabaseManager& db,
                                                                 const std::string& provider,
                                                                 const std::string& model,
                                                                 const std::string& api_key) {
    auto account = transcript_key_account(provider);
    if (!account) return std::move(account).take_error();
    if (!*account) return save_transcript_config(db, provider, model);  // "parakeet" takes no key
    return save_key_then_row(db, **account, api_key, [&] {
        return execute(db.pool(),
                       fmt::format("INSERT INTO transcript_settings (id, provider, model) VALUES ('1', ?, ?) "
                                   "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, "
                                   "model = excluded.model, {} = NULL",
                                   **account),
                       provider, model);
    });
}

Result<void> SettingsRepository::save_transcript_api_key(const DatabaseManager& db,
                                                         const std::string& provider,
                                                         const std::string& api_key) {
    auto account = transcript_key_account(provider);
    if (!account) return std::move(account).take_error();
    if (!*account) return {};  // "parakeet" takes no key
    if (auto stored = db.credentials().set(**account, api_key); !stored) return stored;
    auto inserted = execute(db.pool(),
                            "INSERT OR IGNORE INTO transcript_settings (id, provider, model) "
                            "VALUES ('1', 'localWhisper', 'large-v3')");
    if (!inserted) return std::move(inserted).take_error();
    auto cleared =
        execute(db.pool(), fmt::format("UPDATE transcript_settings SET {} = NULL WHERE id = '1'", **account));
    if (!cleared) return std::move(cleared).take_error();
    return {};
}

Result<std::optional<std::string>> SettingsRepository::get_transcript_api_key(const DatabaseManager& db,
                                                                              const std::string& provider) {
    auto account = transcript_key_account(provider);
    if (!account) return std::move(account).take_error();
    if (!*account) return std::optional<std::string>();
    auto column = [&]() -> Result<std::optional<std::optional<std::string>>> {
        auto connection = db.pool().acquire();
        if (!connection) return std::move(connection).take_error();
        auto stmt =
            (*connection)
                ->prepare(fmt::format("SELECT {} FROM transcript_settings WHERE id = '1'", **account));
        if (!stmt) return std::move(stmt).take_error();
        auto more = stmt->step();
        if (!more) return std::move(more).take_error();
        if (!*more) return std::optional<std::optional<std::string>>();
        auto value = Row(*stmt).optional_text(**account);
        if (!value) return std::move(value).take_error();
        return std::optional<std::optional<std::string>>(std::move(value).value());
    }();
    if (!column) return std::move(column).take_error();
    if (!*column) return std::optional<std::string>();
    auto key = read_key(db, "transcript_settings", **account, **column);
    if (!key) return std::move(key).take_error();
    return std::optional<std::string>(key->value_or(""));
}

}  // namespace tavelo::database
