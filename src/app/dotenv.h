#pragma once

#include "util/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::app {

// The optional `.env` file of the app's config folder. Its values are kept in a process-wide map that
// configuration readers consult after the environment: the environment is never written once threads run.

struct DotenvEntry {
    std::string key;
    std::string value;
    bool operator==(const DotenvEntry&) const = default;
};

struct DotenvParse {
    std::vector<DotenvEntry> entries;      // in file order, up to the first malformed line
    std::optional<std::size_t> malformed;  // 1-based line of the first malformed entry
};

using ValueLookup = std::function<std::optional<std::string>(std::string_view name)>;

// KEY=VALUE lines with the usual conventions: a leading BOM, comments, `export`, single quotes (literal),
// double quotes (escapes, may span lines), and $NAME / ${NAME} substitution through `lookup` (then the
// entries read so far).
DotenvParse parse_dotenv(std::string_view text, const ValueLookup& lookup);

// The names a `.env` file may set; others are skipped.
bool is_dotenv_key_accepted(std::string_view key);

// Reads the file into the map when it is a regular file owned by this user and not writable by group or
// others. Returns the number of values taken; the error says why nothing or not everything was taken.
util::Result<std::size_t> load_dotenv_file(const std::filesystem::path& file);

// <config>/com.tavelo.ai/.env
std::optional<std::filesystem::path> dotenv_path();

// The setup step: loads the file and writes the start-up log lines.
void load_dotenv_on_startup();

// The environment first, then the `.env` map.
std::optional<std::string> lookup_config_value(std::string_view name);

// Tests only: forget what the map holds.
void clear_dotenv_values_for_tests();

}  // namespace tavelo::app
