#pragma once

// Small helpers the repositories share: run one statement on the pool, read rows into records.

#include "database/connection_pool.h"
#include "database/row.h"
#include "database/sqlite.h"
#include "util/result.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavelo::database {

// Steps `stmt` to its end, calling `visit(row)` on each row. `visit` returns nothing, or a Result<void>
// whose error ends the walk and is returned.
template <class Visit>
util::Result<void> for_each_row(Statement& stmt, Visit&& visit) {
    Row row(stmt);
    while (true) {
        auto more = stmt.step();
        if (!more) return std::move(more).take_error();
        if (!*more) return util::ok_result();
        if constexpr (std::is_void_v<std::invoke_result_t<Visit&, Row&>>) {
            visit(row);
        } else if (auto visited = visit(row); !visited) {
            return visited;
        }
    }
}

template <class Record>
util::Result<std::vector<Record>> fetch_all(Statement& stmt) {
    std::vector<Record> out;
    auto walked = for_each_row(stmt, [&](Row& row) -> util::Result<void> {
        auto record = Record::from_row(row);
        if (!record) return std::move(record).take_error();
        out.push_back(std::move(record).value());
        return util::ok_result();
    });
    if (!walked) return std::move(walked).take_error();
    return out;
}

template <class Record>
util::Result<std::optional<Record>> fetch_optional(Statement& stmt) {
    auto more = stmt.step();
    if (!more) return std::move(more).take_error();
    if (!*more) return std::optional<Record>();
    auto record = Record::from_row(Row(stmt));
    if (!record) return std::move(record).take_error();
    return std::optional<Record>(std::move(record).value());
}

// Runs one statement on `connection`; returns the number of rows changed.
template <class... Args>
util::Result<std::int64_t> execute_on(Connection& connection, std::string_view sql, const Args&... args) {
    auto stmt = connection.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_all(args...);
    return stmt->execute();
}

// Runs one statement on a pooled connection; returns the number of rows changed.
template <class... Args>
util::Result<std::int64_t> execute(ConnectionPool& pool, std::string_view sql, const Args&... args) {
    auto connection = pool.acquire();
    if (!connection) return std::move(connection).take_error();
    return execute_on(**connection, sql, args...);
}

template <class Record, class... Args>
util::Result<std::vector<Record>> query_all(ConnectionPool& pool, std::string_view sql, const Args&... args) {
    auto connection = pool.acquire();
    if (!connection) return std::move(connection).take_error();
    auto stmt = (*connection)->prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_all(args...);
    return fetch_all<Record>(*stmt);
}

template <class Record, class... Args>
util::Result<std::optional<Record>> query_optional_on(Connection& connection, std::string_view sql,
                                                      const Args&... args) {
    auto stmt = connection.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_all(args...);
    return fetch_optional<Record>(*stmt);
}

template <class Record, class... Args>
util::Result<std::optional<Record>> query_optional(ConnectionPool& pool, std::string_view sql,
                                                   const Args&... args) {
    auto connection = pool.acquire();
    if (!connection) return std::move(connection).take_error();
    return query_optional_on<Record>(**connection, sql, args...);
}

// One optional text column of the first row (none without a row or for NULL).
template <class... Args>
util::Result<std::optional<std::string>> query_text_on(Connection& connection, std::string_view sql,
                                                       const Args&... args) {
    auto stmt = connection.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_all(args...);
    auto more = stmt->step();
    if (!more) return std::move(more).take_error();
    if (!*more) return std::optional<std::string>();
    Row row(*stmt);
    auto view = row.text_view(0);
    if (!view.data()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(view));
}

// One integer of the first row (0 without a row).
template <class... Args>
util::Result<std::int64_t> query_int_on(Connection& connection, std::string_view sql, const Args&... args) {
    auto stmt = connection.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_all(args...);
    auto more = stmt->step();
    if (!more) return std::move(more).take_error();
    if (!*more) return std::int64_t{0};
    return Row(*stmt).int64_at(0);
}

}  // namespace tavelo::database
