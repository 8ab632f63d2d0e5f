#pragma once

#include "database/database_manager.h"
#include "database/row.h"
#include "platform/credential_store_fake.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavelo::database::testing {

// A fresh, fully migrated database file in a temporary folder, with an in-memory credential store.
struct TestDatabase {
    tavelo::testing::TempDir dir{"tavelo-db-"};
    std::shared_ptr<platform::FakeCredentialStore> credentials =
        std::make_shared<platform::FakeCredentialStore>();
    std::string path = (dir.path() / "tavelo.sqlite").string();
    std::unique_ptr<DatabaseManager> db;

    TestDatabase() {
        auto opened = DatabaseManager::open(path, credentials);
        if (!opened) throw std::runtime_error(opened.error());
        db = std::make_unique<DatabaseManager>(std::move(opened).value());
    }
    ConnectionPool& pool() { return db->pool(); }

    // Runs statements that return nothing; fails the test on error.
    void exec(const std::string& sql) {
        auto connection = pool().acquire();
        ASSERT_TRUE(connection) << connection.error();
        auto done = (*connection)->exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // The first column of the first row as text ("NULL" for NULL), or "" without a row.
    std::string scalar(const std::string& sql) {
        auto connection = pool().acquire();
        if (!connection) return "error: " + connection.error();
        auto stmt = (*connection)->prepare_uncached(sql);
        if (!stmt) return "error: " + stmt.error();
        auto row = stmt->step();
        if (!row) return "error: " + row.error();
        if (!*row) return "";
        Row r(*stmt);
        return std::string(r.text_view(0).data() ? r.text_view(0) : "NULL");
    }
};

}  // namespace tavelo::database::testing
