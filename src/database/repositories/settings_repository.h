#pragma once

#include "database/database_manager.h"
#include "database/records.h"
#include "util/result.h"

#include <optional>
#include <string>

namespace tavelo::database {

// The two single-row configuration tables; their API keys live in the credential store (account = the
// key's column name), never in the rows.
struct SettingsRepository {
    static util::Result<std::optional<Setting>> get_model_config(const DatabaseManager& db);
    // The row alone, its key not read (absent): for a caller that reads the key on its own (one keyring
    // call, one prompt, not two).
    static util::Result<std::optional<Setting>> get_model_row(const DatabaseManager& db);
    // A key is stored first and the row written only when it was; a row that cannot be written puts the
    // key back as it was. Without a key the row is written at once, marked as holding none, and the stored
    // key's removal is owed to the store and settled in the background: a save that needs no key never
    // waits on the keyring, and the old key does not stay.
    static util::Result<void> save_model_config(const DatabaseManager& db, const std::string& provider,
                                                const std::string& model, const std::string& whisper_model,
                                                const std::optional<std::string>& api_key,
                                                const std::optional<std::string>& api_endpoint);
    // At launch: a row marked as holding no key whose removal the keyring has not yet been seen to take
    // (a process may have ended before it did) owes it again, settled in the background without opening a
    // prompt; once taken, the mark says so and later launches leave the keyring alone.
    static void settle_keyless_rows(const DatabaseManager& db);
    // The key of the settings row: none without a row, the empty text without a stored key or for a row
    // saved without one (the keyring is then not asked).
    static util::Result<std::optional<std::string>> get_api_key(const DatabaseManager& db);

    // The row with its provider's key read once, as `get_transcript_api_key` gives it (the empty text when
    // none is stored). A key that cannot be read (the store failed, or the provider is outside the table)
    // leaves `key` empty and says why in `key_error`.
    struct TranscriptConfigWithKey {
        TranscriptSetting setting;
        std::optional<std::string> key;
        std::optional<util::Error> key_error;
    };
    static util::Result<std::optional<TranscriptConfigWithKey>> get_transcript_config_with_key(
        const DatabaseManager& db);
    static util::Result<void> save_transcript_config(const DatabaseManager& db, const std::string& provider,
                                                     const std::string& model);
    // Provider, model and the provider's key in one save: the key is stored first and the row written only
    // when it was, so a key the store refuses changes nothing. "parakeet" stores the row alone.
    static util::Result<void> save_transcript_config_with_key(const DatabaseManager& db,
                                                              const std::string& provider,
                                                              const std::string& model,
                                                              const std::string& api_key);
    static util::Result<void> save_transcript_api_key(const DatabaseManager& db, const std::string& provider,
                                                      const std::string& api_key);
    static util::Result<std::optional<std::string>> get_transcript_api_key(const DatabaseManager& db,
                                                                           const std::string& provider);
};

// The store could not be asked or did not answer in time, or its prompt was dismissed: a read goes on
// without the key.
bool is_key_unreadable(util::ErrorKind kind);

// The credential account of a transcription provider: nullopt for "parakeet" (no key), an error
// "Invalid provider: {}" (as invalid data) for anything else outside the table.
util::Result<std::optional<std::string>> transcript_key_account(const std::string& provider);

}  // namespace tavelo::database
