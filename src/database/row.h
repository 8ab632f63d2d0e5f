#pragma once

// Reads a result row by column name, with the conversion rules of the stored records: each field
// type accepts certain storage classes and treats NULL its own way.

#include "database/date_time_utc.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace tavelo::database {

class Statement;

class Row {
public:
    explicit Row(const Statement& statement);

    util::Result<std::string> text(std::string_view column) const;
    util::Result<std::optional<std::string>> optional_text(std::string_view column) const;
    util::Result<bool> flag(std::string_view column) const;
    util::Result<std::int32_t> int32(std::string_view column) const;
    util::Result<std::int64_t> int64(std::string_view column) const;
    util::Result<std::optional<double>> seconds(std::string_view column) const;
    util::Result<DateTimeUtc> time(std::string_view column) const;
    util::Result<std::optional<DateTimeUtc>> optional_time(std::string_view column) const;

    // The column's text without a copy (valid until the next step); empty for NULL.
    std::string_view text_view(int index) const;
    std::int64_t int64_at(int index) const;

private:
    util::Result<int> index_of(std::string_view column) const;

    sqlite3_stmt* stmt_;
};

// The data store's own error kinds.
std::string invalid_data_text(std::string_view detail);  // "encountered unexpected or invalid data: {}"
extern const char* const kRowNotFoundText;               // "no rows returned by a query that ..."

// Helper for readers: evaluates a Result and returns its error from the enclosing function.
// `var` names the variable it declares, so it cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TAVELO_TRY_ASSIGN(var, expr)                                \
    auto var##_result = (expr);                                     \
    if (!var##_result) return std::move(var##_result).take_error(); \
    auto var = std::move(var##_result).value()
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace tavelo::database
