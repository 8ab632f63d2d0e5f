#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavelo::database {

// One embedded schema migration. All run inside a transaction; there are no down migrations.
struct Migration {
    std::int64_t version;  // YYYYMMDDhhmmss
    std::string description;
    std::string sql;
    std::array<unsigned char, 48> checksum;  // SHA-384 of the SQL text
};

// The program's 19 migrations in ascending version order (built once).
const std::vector<Migration>& embedded_migrations();

}  // namespace tavelo::database
