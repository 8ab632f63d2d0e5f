/*
 * Turns a small KEY=VALUE file into configuration values that the rest of the process can look up.
 * load_dotenv_file opens and checks the file, Parser makes entries of its text, and the accepted
 * ones go into g_values under g_values_mutex; lookup_config_value then asks the environment and
 * after it that map. The parser is given the same lookup for $NAME, so a variable already set or a
 * value loaded earlier comes before entries of the file being read. A value is found only by
 * lookups made after the load.
 */
#include "app/dotenv.h"

#include "core/logging/log.h"
#include "platform/directories.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app {
namespace {
constexpr std::string_view kLogTarget = "app_lib";
constexpr std::size_t kMaxDotenvBytes = 1 << 20;
constexpr std::array<std::string_view, 3> kAcceptedKeys = {"LANGFUSE_PUBLIC_KEY", "LANGFUSE_SECRET_KEY",
                                                           "LANGFUSE_HOST"};

std::shared_mutex g_values_mutex;
std::map<std::string, std::string, std::less<>> g_values;

// isalpha and isalnum are undefined for negative values other than EOF, and a plain char can be
// negative from 0x80 up, hence the casts. A dot may stand in a key but not begin one.
bool is_key_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A cursor over the text: pos_ is the next byte to read, and line_ counts from 1 for error
// reports. text_ and lookup_ only refer to the caller's objects, which must outlive the parser.
class Parser {
public:
    Parser(std::string_view text, const ValueLookup& lookup) : text_(text), lookup_(lookup) {
        if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    }

    DotenvParse run() {
        DotenvParse out;
        while (pos_ < text_.size()) {
            std::size_t line = line_;
            skip_blanks();
            if (at_line_end()) {
                next_line();
                continue;
            }
            if (peek() == '#') {
                skip_to_line_end();
                next_line();
                continue;
            }
            auto entry = parse_entry();
            if (!entry) {
                out.malformed = line;
                return out;
            }
            out.entries.push_back(std::move(*entry));
            next_line();
        }
        return out;
    }

private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool at_line_end() const { return pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r'; }
    void skip_blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }
    void skip_to_line_end() {
        while (!at_line_end()) ++pos_;
    }
    void next_line() {
        if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        ++line_;
    }

    std::optional<DotenvEntry> parse_entry() {
        // The word is a prefix only when a blank follows, so export=1 still defines a key named
        // export.
        if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() &&
            is_blank(text_[pos_ + 6])) {
            pos_ += 6;
            skip_blanks();
        }
        if (!is_key_start(peek())) return std::nullopt;
        std::size_t start = pos_;
        while (is_key_char(peek())) ++pos_;
        std::string key(text_.substr(start, pos_ - start));
        skip_blanks();
        if (peek() != '=') return std::nullopt;
        ++pos_;
        skip_blanks();
        std::optional<std::string> value;
        if (peek() == '\'')
            value = single_quoted();
        else if (peek() == '"')
            value = double_quoted();
        else
            value = unquoted();
        if (!value) return std::nullopt;
        if (!value_follows_ok()) return std::nullopt;
        // emplace keeps the first value of a repeated key for later substitution, while the entry
        // list gets both. It must copy before the next line moves key and value away.
        read_.emplace(key, *value);
        return DotenvEntry{std::move(key), std::move(*value)};
    }

    // After a quoted value only blanks and a comment may follow on the line.
    bool value_follows_ok() {
        skip_blanks();
        if (peek() == '#') skip_to_line_end();
        return at_line_end();
    }

    std::optional<std::string> single_quoted() {
        // With no escapes, the value ends at the very next single quote and cannot contain one;
        // its newlines still count towards later error lines.
        ++pos_;
        std::size_t end = text_.find('\'', pos_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string value(text_.substr(pos_, end - pos_));
        count_lines(value);
        pos_ = end + 1;
        return value;
    }

    std::optional<std::string> double_quoted() {
        ++pos_;
        std::string value;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return value;
            }
            // A backslash takes the next character with it, so \" does not close the value and \$
            // does not start a substitution. As the very last byte it is plain text, and the value
            // then fails for want of a closing quote.
            if (c == '\\' && pos_ + 1 < text_.size()) {
                char e = text_[pos_ + 1];
                pos_ += 2;
                switch (e) {
                    case 'n': value += '\n'; break;
                    case 'r': value += '\r'; break;
                    case 't': value += '\t'; break;
                    default: value += e; break;  // \" \\ \$ and anything else: the character itself
                }
                continue;
            }
            if (c == '$') {
                value += substitute();
                continue;
            }
            if (c == '\n') ++line_;
            value += c;
            ++pos_;
        }
        return std::nullopt;  // no closing quote
    }

    std::optional<std::string> unquoted() {
        std::string value;
        while (!at_line_end()) {
            char c = text_[pos_];
            // A # starts a comment only at the start of the value or after a blank: a#b # note
            // gives a#b once the trailing blank is trimmed.
            if (c == '#' && (value.empty() || is_blank(value.back()))) {
                skip_to_line_end();
                break;
            }
            if (c == '$') {
                value += substitute();
                continue;
            }
            value += c;
            ++pos_;
        }
        while (!value.empty() && is_blank(value.back())) value.pop_back();
        return value;
    }

    // At a '$': ${NAME} or $NAME; a lone '$' stays.
    std::string substitute() {
        // The cursor first moves past the $ alone, so when no valid name follows, the caller gets
        // $ and reads on with the rest: $5 stays $5 and ${A stays ${A. A dot ends the name, so
        // $A.b is the value of A followed by .b.
        ++pos_;
        bool braced = peek() == '{';
        std::size_t start = pos_ + (braced ? 1 : 0);
        std::size_t end = start;
        if (end >= text_.size() || !is_key_start(text_[end])) return "$";
        while (end < text_.size() && is_key_char(text_[end]) && text_[end] != '.') ++end;
        if (end == start || (braced && (end >= text_.size() || text_[end] != '}'))) return "$";
        std::string_view name = text_.substr(start, end - start);
        pos_ = end + (braced ? 1 : 0);
        // A name known to neither source becomes empty text rather than an error.
        if (auto found = lookup_ ? lookup_(name) : std::nullopt) return *found;
        if (auto it = read_.find(std::string(name)); it != read_.end()) return it->second;
        return "";
    }

    void count_lines(const std::string& value) {
        for (char c : value)
            if (c == '\n') ++line_;
    }

    std::string_view text_;
    const ValueLookup& lookup_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::map<std::string, std::string> read_;
};

std::optional<std::string> environment_value(std::string_view name) {
    std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

Result<std::string> read_private_file(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The checks
    // below use fstat on the open descriptor, so they describe the very file that is read even if
    // the path is replaced meanwhile.
    platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return make_error(std::strerror(errno));
    struct stat info {};
    std::string problem;
    if (::fstat(fd.get(), &info) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        problem = "not a regular file";
    else if (info.st_uid != ::geteuid())
        problem = "not owned by this user";
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        problem = "writable by group or others";
    else if (static_cast<std::size_t>(info.st_size) > kMaxDotenvBytes)
        problem = "larger than 1 MiB";
    std::string text;
    if (problem.empty()) {
        // The size is the one just checked: bytes appended later are not read, so the limit holds,
        // and a file that turns out shorter is cut to what arrived. read may return less than
        // asked, hence the loop.
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        text.resize(done);
    }
    if (!problem.empty()) return make_error(problem);
    return text;
}

}  // namespace

DotenvParse parse_dotenv(std::string_view text, const ValueLookup& lookup) {
    return Parser(text, lookup).run();
}

bool is_dotenv_key_accepted(std::string_view key) {
    for (auto accepted : kAcceptedKeys)
        if (key == accepted) return true;
    return false;
}

Result<std::size_t> load_dotenv_file(const std::filesystem::path& file) {
    auto text = read_private_file(file);
    if (!text) return std::move(text).take_error();
    // Parsed before the lock is taken: lookup_config_value may lock g_values_mutex itself, and
    // doing so while this thread held it exclusively would typically deadlock.
    auto parsed = parse_dotenv(*text, lookup_config_value);
    std::size_t taken = 0;
    {
        std::unique_lock lock(g_values_mutex);
        for (auto& entry : parsed.entries) {
            if (!is_dotenv_key_accepted(entry.key)) continue;
            // First occurrence wins, as with variables that are already set.
            if (g_values.emplace(entry.key, std::move(entry.value)).second) ++taken;
        }
    }
    // Reported only now, so the accepted entries above the bad line stay in the map although the
    // call fails.
    if (parsed.malformed) return make_error(fmt::format("malformed entry on line {}", *parsed.malformed));
    return taken;
}

std::optional<std::filesystem::path> dotenv_path() {
    auto dir = platform::app_config_dir();
    if (!dir) return std::nullopt;
    return *dir / ".env";
}

void load_dotenv_on_startup() {
    auto path = dotenv_path();
    if (path) {
        auto loaded = load_dotenv_file(*path);
        if (loaded) {
            LOG_INFO("Loaded .env from: \"{}\"", path->string());
            return;
        }
        std::error_code ec;
        // symlink_status does not follow links, so a link refused by the open counts as present
        // and is warned about, while a missing file is not.
        if (std::filesystem::exists(std::filesystem::symlink_status(*path, ec)))
            LOG_WARN(".env at \"{}\" not taken in full: {}", path->string(), loaded.error());
    }
    LOG_DEBUG("No .env file found, using system environment variables");
}

std::optional<std::string> lookup_config_value(std::string_view name) {
    if (auto value = environment_value(name)) return value;
    std::shared_lock lock(g_values_mutex);
    if (auto it = g_values.find(name); it != g_values.end()) return it->second;
    return std::nullopt;
}

void clear_dotenv_values_for_tests() {
    std::unique_lock lock(g_values_mutex);
    g_values.clear();
}

}  // namespace tavelo::app
