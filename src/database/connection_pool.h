#pragma once

// The one pool of connections to the database file: at most 10 open, none ahead of use, waiters served
// in arrival order for up to 30 s, idle connections closed after 10 minutes and every connection after
// 30 minutes. Every connection enforces foreign keys and waits up to 5 s on a locked database.

#include "database/sqlite.h"
#include "util/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace tavelo::database {

struct PoolOptions {
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    std::chrono::milliseconds slow_acquire_warning{2'000};
    std::chrono::milliseconds busy_timeout{5'000};
};

class ConnectionPool;

// A connection on loan from the pool; returned when this goes out of scope.
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection,
                     std::chrono::steady_clock::time_point opened_at);
    ~PooledConnection();
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;

    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

private:
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<Connection> connection_;
    std::chrono::steady_clock::time_point opened_at_;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    // Opens the pool on an existing file and proves it usable by taking one connection.
    static util::Result<std::shared_ptr<ConnectionPool>> open(std::string path, PoolOptions options = {});

    util::Result<PooledConnection> acquire();

    const std::string& path() const { return path_; }

private:
    friend class PooledConnection;
    struct Idle {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point opened_at;
        std::chrono::steady_clock::time_point idle_since;
    };

    ConnectionPool(std::string path, PoolOptions options) : path_(std::move(path)), options_(options) {}
    util::Result<std::unique_ptr<Connection>> open_connection() const;
    void release(std::unique_ptr<Connection> connection, std::chrono::steady_clock::time_point opened_at);
    bool expired(const Idle& idle, std::chrono::steady_clock::time_point now) const;

    const std::string path_;
    const PoolOptions options_;

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Idle> idle_;
    std::size_t open_count_ = 0;        // idle + on loan + being opened
    std::list<std::uint64_t> waiters_;  // arrival order
    std::uint64_t next_ticket_ = 0;
};

// A transaction on one pooled connection; rolled back when dropped without commit.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };
    static util::Result<Transaction> begin(ConnectionPool& pool, Mode mode = Mode::Deferred);
    ~Transaction();
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;

    Connection& connection() { return *connection_; }
    util::Result<void> commit();
    util::Result<void> rollback();

private:
    explicit Transaction(PooledConnection connection) : connection_(std::move(connection)) {}
    PooledConnection connection_;
    bool open_ = true;
};

}  // namespace tavelo::database
