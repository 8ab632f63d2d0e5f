#pragma once

// The handle every data command and repository borrows: the one connection pool to tavelo.sqlite and
// the credential store that keeps the secrets belonging to its rows. Copies share them.

#include "database/connection_pool.h"
#include "platform/credential_store.h"
#include "util/result.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace tavelo::database {

inline constexpr const char* kDatabaseFileName = "tavelo.sqlite";

class DatabaseManager {
public:
    // Creates the file (in WAL mode) and its folder when missing, opens the pool and migrates.
    static util::Result<DatabaseManager> open(const std::string& database_path,
                                              std::shared_ptr<platform::CredentialStore> credentials);

    ConnectionPool& pool() const { return *pool_; }
    std::shared_ptr<ConnectionPool> shared_pool() const { return pool_; }
    platform::CredentialStore& credentials() const { return *credentials_; }
    // Held by a save of a key and its row from the key's write to the row's, so that two saves at once
    // leave the key and the row of the same save.
    std::mutex& key_saves() const { return *key_saves_; }
    std::shared_ptr<std::mutex> shared_key_saves() const { return key_saves_; }

private:
    DatabaseManager(std::shared_ptr<ConnectionPool> pool,
                    std::shared_ptr<platform::CredentialStore> credentials)
        : pool_(std::move(pool)), credentials_(std::move(credentials)) {}

    std::shared_ptr<ConnectionPool> pool_;
    std::shared_ptr<platform::CredentialStore> credentials_;
    std::shared_ptr<std::mutex> key_saves_ = std::make_shared<std::mutex>();
};

// The managed object commands receive as `state`.
struct AppState {
    DatabaseManager db;
};

}  // namespace tavelo::database
