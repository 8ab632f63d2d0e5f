/*
 * Wraps SQLite connections and prepared statements, turning failed calls into Error values. A
 * Connection prepares SQL and lends it out as a Statement; the caller binds and steps it, and its
 * destructor resets it and clears the in-use flag it shares with the cache entry. That flag
 * decides whether the next request for the same text reuses the entry or compiles a separate copy.
 * Statements must be gone before their Connection, since they point into it.
 */
#include "database/sqlite.h"

#include "database/date_time_utc.h"

#include <fmt/format.h>
#include <sqlite3.h>

using tavelo::util::Error;
using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {

// SQLite keeps one message per handle, so this has to run before another call on the handle
// replaces it.
std::string database_error_text(sqlite3* handle, int code) {
    int extended = handle ? sqlite3_extended_errcode(handle) : code;
    const char* message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    return fmt::format("error returned from database: (code: {}) {}", extended, message);
}

namespace {
// The refusal with its kind; SQLite words a primary-key clash as a unique one too.
Error step_error(sqlite3* handle, int code) {
    const int extended = handle ? sqlite3_extended_errcode(handle) : code;
    // The plain code 19 covers every constraint; the extended code adds the kind above it, so 2067
    // (19 + 8 * 256) is a unique clash and 1555 (19 + 6 * 256) a primary-key one.
    const bool duplicate = extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY;
    return make_error(duplicate ? ErrorKind::AlreadyExists : ErrorKind::Other,
                      database_error_text(handle, code));
}
}  // namespace

StatementHandle::~StatementHandle() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), owned_(std::move(other.owned_)), in_use_(other.in_use_) {
    // A null stmt_ makes the moved-from destructor return early; otherwise it would reset the
    // statement and mark it free while its new holder still uses it.
    other.stmt_ = nullptr;
    other.in_use_ = nullptr;
}

Statement::~Statement() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (in_use_) *in_use_ = false;
}

void Statement::bind(int index, std::nullptr_t) { sqlite3_bind_null(stmt_, index); }

void Statement::bind(int index, std::string_view text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bind_static(int index, std::string_view text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void Statement::bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }

void Statement::bind(int index, const DateTimeUtc& time) { bind(index, time.to_stored()); }

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return step_error(db_, rc);
}

Result<std::int64_t> Statement::execute() {
    while (true) {
        auto more = step();
        if (!more) return std::move(more).take_error();
        if (!*more) break;
    }
    // SQLite keeps this count from the last completed INSERT, UPDATE or DELETE, so after a SELECT
    // it still belongs to an earlier statement.
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, OpenMode mode) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::ReadWriteCreate) flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the close. A failed open
        // usually still yields a handle that must be closed.
        std::string text = database_error_text(db, rc);
        sqlite3_close_v2(db);
        return make_error(std::move(text));
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    cache_.clear();  // finalize every statement before closing
    sqlite3_close_v2(db_);
}

Result<void> Connection::exec(std::string_view sql) {
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return make_error(database_error_text(db_, rc));
    return {};
}

Result<Statement> Connection::prepare_uncached(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return make_error(database_error_text(db_, rc));
    }
    return Statement(db_, stmt, std::make_unique<StatementHandle>(stmt), nullptr);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) {
        // A statement still stepping (nested use of the same text) gets a private copy.
        if (*it->second.in_use) return prepare_uncached(sql);
        // Splicing relinks the node without invalidating the iterator the entry holds.
        lru_.splice(lru_.begin(), lru_, it->second.lru);
        *it->second.in_use = true;
        return Statement(db_, it->second.stmt->get(), nullptr, it->second.in_use.get());
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return make_error(database_error_text(db_, rc));
    }
    if (cache_.size() >= kStatementCacheCapacity) {
        // Walks from the least recently used end past entries in use, since erasing one would
        // finalize a statement that a live Statement still points at. If all are in use, nothing
        // is dropped and the cache grows past its capacity.
        for (auto victim = lru_.end(); victim != lru_.begin();) {
            --victim;
            auto entry = cache_.find(*victim);
            if (*entry->second.in_use) continue;
            cache_.erase(entry);
            lru_.erase(victim);
            break;
        }
    }
    lru_.push_front(key);
    CacheEntry entry{std::make_unique<StatementHandle>(stmt), lru_.begin(), std::make_unique<bool>(true)};
    // Taken before the entry is moved away; the flag lives on the heap, so its address stays
    // valid.
    bool* in_use = entry.in_use.get();
    cache_.emplace(std::move(key), std::move(entry));
    return Statement(db_, stmt, nullptr, in_use);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace tavelo::database
