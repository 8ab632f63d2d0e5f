/*
 * Turns the columns of a statement's current row into C++ values, with SQLite's storage class
 * checked before conversion. The named readers find the column's index, look at its class, and
 * then convert, substitute a value for NULL or return an error naming the column. The two readers
 * that take an index skip those checks and leave conversion to SQLite. A row keeps only the
 * statement's handle, so what it reads changes with each step.
 */
#include "database/row.h"

#include "database/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstring>

using tavelo::util::Error;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database {
namespace {

// SQLITE_NULL has no case of its own and falls to the default.
const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

Error decode_error(std::string_view column, std::string_view detail) {
    return make_error(fmt::format("error occurred while decoding column \"{}\": {}", column, detail));
}

Error mismatch(std::string_view column, std::string_view expected, int type) {
    return decode_error(
        column, fmt::format("mismatched types; expected {}, found {}", expected, storage_class_name(type)));
}

// The text call must come before the byte count: it may convert the value, and the count then
// refers to the converted text. Using the count keeps zero bytes inside the text.
std::string column_text(sqlite3_stmt* stmt, int index) {
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

}  // namespace

const char* const kRowNotFoundText = "no rows returned by a query that expected to return at least one row";

std::string invalid_data_text(std::string_view detail) {
    return fmt::format("encountered unexpected or invalid data: {}", detail);
}

// Borrows the handle without owning it, so the statement must outlive the row.
Row::Row(const Statement& statement) : stmt_(statement.raw()) {}

// Compares names exactly, including case, by scanning the columns on each call; if two share a
// name, the first wins. An absent column is an error, not a NULL.
Result<int> Row::index_of(std::string_view column) const {
    int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        if (name && std::string_view(name) == column) return i;
    }
    return make_error(fmt::format("no column found for name: {}", column));
}

// Does not check the storage class: a number is converted to text by SQLite. A null pointer gives
// an empty view, so NULL and empty text look the same here.
std::string_view Row::text_view(int index) const {
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!bytes) return {};
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

// Unchecked as well: SQLite gives 0 for NULL and converts text as far as it reads as a number.
std::int64_t Row::int64_at(int index) const { return sqlite3_column_int64(stmt_, index); }

Result<std::string> Row::text(std::string_view column) const {
    // Declares `i`, or returns the lookup's error from this method.
    TAVELO_TRY_ASSIGN(i, index_of(column));
    int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_TEXT) return column_text(stmt_, i);
    if (type == SQLITE_NULL) return decode_error(column, "unexpected null");
    return mismatch(column, "TEXT", type);
}

Result<std::optional<std::string>> Row::optional_text(std::string_view column) const {
    TAVELO_TRY_ASSIGN(i, index_of(column));
    int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_NULL) return std::optional<std::string>();
    if (type == SQLITE_TEXT) return std::optional<std::string>(column_text(stmt_, i));
    return mismatch(column, "TEXT", type);
}

// NULL counts as false and any nonzero integer as true, so 2 and -1 are both true.
Result<bool> Row::flag(std::string_view column) const {
    TAVELO_TRY_ASSIGN(i, index_of(column));
    int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_NULL) return false;
    if (type == SQLITE_INTEGER) return sqlite3_column_int64(stmt_, i) != 0;
    return mismatch(column, "INTEGER", type);
}

Result<std::int32_t> Row::int32(std::string_view column) const {
    TAVELO_TRY_ASSIGN(i, index_of(column));
    int type = sqlite3_column_type(stmt_, i);
    // NULL reads as 0 here, so a caller cannot tell it from a stored 0.
    if (type == SQLITE_NULL) return 0;
    if (type == SQLITE_INTEGER) return static_cast<std::int32_t>(sqlite3_column_int64(stmt_, i));
    return mismatch(column, "INTEGER", type);
}

Result<std::int64_t> Row::int64(std::string_view column) const {
    TAVELO_TRY_ASSIGN(i, index_of(column));
    int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_NULL) return std::int64_t{0};
    if (type == SQLITE_INTEGER) return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
    return mismatch(column, "INTEGER", type);
}

// Keeps NULL apart from 0.0 and refuses an INTEGER. A column declared REAL meets this, since
// SQLite hands its whole numbers back as floats too: 3 comes back as 3.0.
Result<std::optional<double>> Row::seconds(std::string_view column) const {
    TAVELO_TRY_ASSIGN(i, index_of(column));
    int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_NULL) return std::optional<double>();
    if (type == SQLITE_FLOAT) return std::optional<double>(sqlite3_column_double(stmt_, i));
    return mismatch(column, "REAL", type);
}

// The storage class picks the reading: integers are Unix seconds, floats Julian days (2440587.5 is
// the start of 1970 in UTC), text is parsed. A blob is a mismatch.
Result<std::optional<DateTimeUtc>> Row::optional_time(std::string_view column) const {
    TAVELO_TRY_ASSIGN(i, index_of(column));
    int type = sqlite3_column_type(stmt_, i);
    // Only a starting value: each case that reaches the check below assigns its own result first.
    Result<DateTimeUtc> value = make_error("");
    switch (type) {
        case SQLITE_NULL: return std::optional<DateTimeUtc>();
        case SQLITE_INTEGER: value = DateTimeUtc::from_unix_seconds(sqlite3_column_int64(stmt_, i)); break;
        case SQLITE_FLOAT: value = DateTimeUtc::from_julian_day(sqlite3_column_double(stmt_, i)); break;
        case SQLITE_TEXT: value = DateTimeUtc::parse(text_view(i)); break;
        default: return mismatch(column, "TEXT, INTEGER or REAL", type);
    }
    // A value that cannot be converted is reported with its column name, not turned into an empty
    // time.
    if (!value) return decode_error(column, value.error());
    return std::optional<DateTimeUtc>(*value);
}

// Leaves conversion to `optional_time` and adds one rule: NULL is an error.
Result<DateTimeUtc> Row::time(std::string_view column) const {
    TAVELO_TRY_ASSIGN(value, optional_time(column));
    if (!value) return decode_error(column, "unexpected null");
    return *value;
}

}  // namespace tavelo::database
