#pragma once

// A thin RAII layer over the SQLite C API: connections with a per-connection cache of prepared
// statements, typed binding and stepping. Errors are returned as the texts the data store reports.

#include "util/result.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace tavelo::database {

class DateTimeUtc;

// "error returned from database: (code: N) message" for the connection's last error.
std::string database_error_text(sqlite3* handle, int code);

// Owns one sqlite3_stmt.
class StatementHandle {
public:
    explicit StatementHandle(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~StatementHandle();
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

// A prepared statement borrowed from its connection's cache (or owned, when uncached). Resets itself and
// clears its bindings when it goes out of scope, so the next user starts clean.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::unique_ptr<StatementHandle> owned, bool* in_use)
        : db_(db), stmt_(stmt), owned_(std::move(owned)), in_use_(in_use) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // Binding by 1-based index.
    void bind(int index, std::nullptr_t);
    void bind(int index, std::string_view text);
    void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
    void bind(int index, const char* text) { bind(index, std::string_view(text)); }
    void bind(int index, std::int64_t value);
    void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    void bind(int index, double value);
    void bind(int index, const DateTimeUtc& time);
    // Binds without a copy: the text must stay unchanged until the statement is reset.
    void bind_static(int index, std::string_view text);
    template <class T>
    void bind(int index, const std::optional<T>& value) {
        if (value)
            bind(index, *value);
        else
            bind(index, nullptr);
    }

    template <class... Args>
    Statement& bind_all(const Args&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Makes a stepped statement ready to bind and run again.
    void reset();

    // true: a row is ready; false: done.
    util::Result<bool> step();
    // Runs to completion; returns the number of rows changed.
    util::Result<std::int64_t> execute();

    sqlite3_stmt* raw() const { return stmt_; }
    sqlite3* db() const { return db_; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::unique_ptr<StatementHandle> owned_;
    bool* in_use_;  // the cache entry's flag, cleared on release
};

enum class OpenMode { ReadWrite, ReadWriteCreate };

// One database connection. Not shared between threads at the same time (the pool hands it to one user).
class Connection {
public:
    static constexpr std::size_t kStatementCacheCapacity = 100;

    static util::Result<std::unique_ptr<Connection>> open(const std::string& path, OpenMode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements without results (migration scripts, pragmas, BEGIN/COMMIT).
    util::Result<void> exec(std::string_view sql);
    // A prepared statement from the cache (prepared once per connection, at most 100 kept).
    util::Result<Statement> prepare(std::string_view sql);
    // Prepared for this use only (statements built at run time, rarely repeated).
    util::Result<Statement> prepare_uncached(std::string_view sql);

    bool in_transaction() const;
    sqlite3* raw() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}

    struct CacheEntry {
        std::unique_ptr<StatementHandle> stmt;
        std::list<std::string>::iterator lru;
        std::unique_ptr<bool> in_use;
    };

    sqlite3* db_;
    std::unordered_map<std::string, CacheEntry> cache_;
    std::list<std::string> lru_;  // front = most recently used
};

}  // namespace tavelo::database
