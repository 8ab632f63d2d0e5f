#include "database/connection_pool.h"

#include "core/logging/log.h"

#include <sqlite3.h>

#include <algorithm>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {
namespace {
constexpr std::string_view kLogTarget = "app_lib::database::pool";
}

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool> pool,
                                   std::unique_ptr<Connection> connection,
                                   std::chrono::steady_clock::time_point opened_at)
    : pool_(std::move(pool)), connection_(std::move(connection)), opened_at_(opened_at) {}

PooledConnection::~PooledConnection() {
    if (pool_ && connection_) pool_->release(std::move(connection_), opened_at_);
}

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::open(std::string path, PoolOptions options) {
    std::shared_ptr<ConnectionPool> pool(new ConnectionPool(std::move(path), options));
    auto first = pool->acquire();
    if (!first) return std::move(first).take_error();
    return pool;
}

Result<std::unique_ptr<Connection>> ConnectionPool::open_connection() const {
    // The pool never creates the file: it is created (in WAL mode) before the pool opens.
    auto connection = Connection::open(path_, OpenMode::ReadWrite);
    if (!connection) return connection;
    sqlite3_busy_timeout((*connection)->raw(), static_cast<int>(options_.busy_timeout.count()));
    if (auto fk = (*connection)->exec("PRAGMA foreign_keys = ON;"); !fk) return std::move(fk).take_error();
    // Reads map the file instead of copying pages (the transcript search scans every segment). A large
    // save dirties index pages all over the random-id primary key: the cache holds them until it
    // commits instead of spilling and re-reading them. Commits keep SQLite's full sync: a saved
    // transcript must survive a power cut.
    if (auto tuned = (*connection)->exec("PRAGMA mmap_size = 268435456; PRAGMA cache_size = -65536;"); !tuned)
        return std::move(tuned).take_error();
    // Touch the schema so an unreadable or non-database file fails here, not at first use.
    if (auto probe = (*connection)->exec("SELECT 1 FROM sqlite_master LIMIT 1;"); !probe)
        return std::move(probe).take_error();
    return connection;
}

bool ConnectionPool::expired(const Idle& idle, std::chrono::steady_clock::time_point now) const {
    return now - idle.idle_since >= options_.idle_timeout || now - idle.opened_at >= options_.max_lifetime;
}

Result<PooledConnection> ConnectionPool::acquire() {
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + options_.acquire_timeout;
    std::unique_lock lock(mutex_);
    const auto ticket = next_ticket_++;
    auto me = waiters_.insert(waiters_.end(), ticket);

    while (true) {
        if (waiters_.front() == ticket) {
            auto now = std::chrono::steady_clock::now();
            // Close what has idled or lived too long, then hand out the most recently used.
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (expired(*it, now)) {
                    it = idle_.erase(it);
                    --open_count_;
                } else {
                    ++it;
                }
            }
            if (!idle_.empty() || open_count_ < options_.max_connections) break;
        }
        if (available_.wait_until(lock, deadline) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            waiters_.erase(me);
            available_.notify_all();
            return make_error("pool timed out while waiting for an open connection");
        }
    }
    waiters_.erase(me);
    available_.notify_all();

    std::unique_ptr<Connection> connection;
    auto opened_at = std::chrono::steady_clock::now();
    if (!idle_.empty()) {
        Idle idle = std::move(idle_.back());
        idle_.pop_back();
        connection = std::move(idle.connection);
        opened_at = idle.opened_at;
    } else {
        ++open_count_;
        lock.unlock();
        auto opened = open_connection();
        lock.lock();
        if (!opened) {
            --open_count_;
            available_.notify_all();
            return std::move(opened).take_error();
        }
        connection = std::move(opened).value();
    }
    lock.unlock();

    auto waited = std::chrono::steady_clock::now() - started;
    if (waited > options_.slow_acquire_warning) {
        LOG_WARN("acquired connection, but time to acquire exceeded slow threshold: {} ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }
    return PooledConnection(shared_from_this(), std::move(connection), opened_at);
}

void ConnectionPool::release(std::unique_ptr<Connection> connection,
                             std::chrono::steady_clock::time_point opened_at) {
    // Health check: a connection must come back outside any transaction.
    if (connection->in_transaction()) (void)connection->exec("ROLLBACK;");
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (connection->in_transaction() || now - opened_at >= options_.max_lifetime) {
        connection.reset();
        --open_count_;
    } else {
        idle_.push_back(Idle{std::move(connection), opened_at, now});
    }
    available_.notify_all();
}

Result<Transaction> Transaction::begin(ConnectionPool& pool, Mode mode) {
    auto connection = pool.acquire();
    if (!connection) return std::move(connection).take_error();
    auto begun = (*connection)->exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
    if (!begun) return std::move(begun).take_error();
    return Transaction(std::move(connection).value());
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::move(other.connection_)), open_(other.open_) {
    other.open_ = false;
}

Transaction::~Transaction() {
    if (open_) (void)rollback();
}

Result<void> Transaction::commit() {
    open_ = false;
    return connection_->exec("COMMIT;");
}

Result<void> Transaction::rollback() {
    open_ = false;
    return connection_->exec("ROLLBACK;");
}

}  // namespace tavelo::database
