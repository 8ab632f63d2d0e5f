/*
 * Bounds JSON text before a tree is built from it, and reads a request's id without building one.
 * first_breach scans the characters once, tracking open containers and strings, and stops at the
 * first limit exceeded; the depth check and the request check are the same scan with different
 * bounds. It does not validate the syntax, which remains the parser's work. IdReader instead
 * listens to parser events and stops as soon as it has the top-level id.
 */
#include "util/json_limits.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::util {

namespace {

enum class Breach { None, TooDeep, TooLarge };

// The estimated sizes of kMaxRequestTreeBytes.
constexpr std::size_t kValueBytes = 16;
constexpr std::size_t kContainerBytes = 32;
// Added on top of the value's own 16 bytes. A string value of 3 characters is estimated at 16 + 48
// = 64 bytes, one of 20 characters at 16 + 48 + 20 + 16 = 100.
constexpr std::size_t kStringBytes = 48;
constexpr std::size_t kShortStringLength = 15;
constexpr std::size_t kLongStringBytes = 16;

struct Bounds {
    std::size_t depth;
    std::size_t members;
    std::size_t values;
    std::size_t tree_bytes;
};

// Each comma directly inside an object counts as a member beyond its first. Values are counted as they
// begin: the top one, the first in each container (its first character that is not a closing bracket or
// blank) and one after each comma. A string's bytes are counted as they are in the text (an escape as
// its characters).
Breach first_breach(std::string_view text, Bounds bounds) {
    // One entry per container still open. The comma count is kept for objects only, and empty
    // holds until the first value or key begins.
    struct Open {
        bool object;
        bool empty;
        std::size_t commas;
    };
    std::vector<Open> open;  // never deeper than bounds.depth
    std::size_t values = 0;
    std::size_t tree_bytes = 0;
    bool in_string = false;
    bool escaped = false;
    std::size_t string_length = 0;
    // Adds first and compares afterwards, so a total that exactly meets the bound still passes.
    auto grows_by = [&](std::size_t bytes) { return (tree_bytes += bytes) <= bounds.tree_bytes; };
    auto counts_value = [&] { return ++values <= bounds.values && grows_by(kValueBytes); };
    // Runs for each character outside strings that is not blank or punctuation, including every
    // digit of a number, so it must count only the first one in a container. An object's key
    // stands for its member: {"a":1,"b":2} has 3 values, the object and two members.
    auto begins_value = [&] {
        if (!open.empty()) {
            if (!open.back().empty) return true;
            open.back().empty = false;
        } else if (values > 0) {
            return true;  // the top value's rest; a second top value is the parser's to refuse
        }
        return counts_value();
    };
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is consumed unseen, so an escaped quote does not end
            // the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
                const std::size_t beyond =
                    string_length > kShortStringLength ? string_length + kLongStringBytes : 0;
                if (!grows_by(kStringBytes + beyond)) return Breach::TooLarge;
                continue;
            }
            ++string_length;
            continue;
        }
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ':': break;
            case ']':
            case '}':
                // The kind of bracket is not compared, and a closing one with nothing open is
                // ignored.
                if (!open.empty()) open.pop_back();
                break;
            case ',':
                if (open.empty()) break;
                // With a limit of 3 members, two commas pass and the third, which announces a
                // fourth member, is refused.
                if (open.back().object && ++open.back().commas >= bounds.members) return Breach::TooLarge;
                if (!counts_value()) return Breach::TooLarge;
                break;
            default:
                if (!begins_value()) return Breach::TooLarge;
                if (c == '"') {
                    in_string = true;
                    string_length = 0;
                } else if (c == '[' || c == '{') {
                    // Tested before the push: with a depth of 2, [[ is accepted and a third
                    // opening bracket is refused.
                    if (open.size() >= bounds.depth) return Breach::TooDeep;
                    if (!grows_by(kContainerBytes)) return Breach::TooLarge;
                    open.push_back({c == '{', true, 0});
                }
                break;
        }
    }
    return Breach::None;
}

}  // namespace

// With the other limits at their maximum, depth is the bound that decides.
bool json_nests_deeper_than(std::string_view text, std::size_t max_depth) {
    constexpr auto kUnbounded = std::numeric_limits<std::size_t>::max();
    return first_breach(text, {max_depth, kUnbounded, kUnbounded, kUnbounded}) == Breach::TooDeep;
}

std::optional<std::string_view> request_refusal(std::string_view text) {
    // The length goes first, so the scan never runs over a text beyond the byte limit. An empty
    // result means the request may be parsed.
    if (text.size() > kMaxRequestBytes) return kRequestTooLargeText;
    switch (first_breach(text, {kMaxJsonDepth, kMaxObjectMembers, kMaxRequestValues, kMaxRequestTreeBytes})) {
        case Breach::TooDeep: return kRequestTooDeepText;
        case Breach::TooLarge: return kRequestTooLargeText;
        case Breach::None: break;
    }
    return std::nullopt;
}

Result<Json> read_json_bounded(std::string_view text, RepeatedKeys repeated) {
    // The depth is judged from the text alone, before the reader starts building values.
    if (json_nests_deeper_than(text)) return make_error("nested too deeply");
    return read_json_linear(text, repeated);
}

// Too long, too deep and unreadable all end in the same discarded value, and the error text is
// dropped; callers test is_discarded().
Json parse_json_bounded(std::string_view text, std::size_t max_bytes) {
    if (text.size() > max_bytes) return Json(Json::value_t::discarded);
    auto read = read_json_bounded(text);
    return read ? std::move(read).value() : Json(Json::value_t::discarded);
}

namespace {

// Keeps only the top-level "id"; everything else is skipped without building a tree.
class IdReader final : public nlohmann::json_sax<Json> {
public:
    IdReader() = default;
    IdReader(const IdReader&) = delete;
    IdReader& operator=(const IdReader&) = delete;
    IdReader(IdReader&&) = delete;
    IdReader& operator=(IdReader&&) = delete;
    ~IdReader() override = default;

    // The id, once read.
    std::optional<Json> id;

    // A null id is taken like a number or string, but read_request_id returns null for a missing
    // id as well, so the two look alike.
    bool null() override { return take(Json()); }
    bool boolean(bool) override { return skip(); }
    bool number_integer(number_integer_t v) override { return take(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return take(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return take(Json(v)); }
    bool string(string_t& v) override { return take(Json(v)); }
    bool binary(binary_t&) override { return skip(); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& k) override {
        // Only keys directly in the outermost object match; an id inside params sits at depth 2
        // and is passed over.
        at_id_ = depth_ == 1 && k == "id";
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Returning false ends the parse without an exception; an id found earlier would already have
    // stopped it.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool take(Json v) {
        if (at_id_ && depth_ == 1) {
            id = std::move(v);
            return false;  // nothing more is needed
        }
        return skip();
    }
    bool skip() {
        // The value just passed belonged to the last key, so the mark must not carry over to what
        // follows.
        if (depth_ == 1) at_id_ = false;
        return true;
    }
    bool open() {
        if (depth_ == 1 && at_id_) return false;  // an id that is a container is no id
        ++depth_;
        return true;
    }
    bool close() {
        if (depth_ > 0) --depth_;
        return true;
    }
    std::size_t depth_ = 0;
    bool at_id_ = false;
};

}  // namespace

// Parsing stops at the id, so the text behind it may be broken: {"params":{"id":1},"id":7,"x":[
// gives 7. A boolean id is skipped, and an object or array as id ends the search with null.
Json read_request_id(std::string_view text) {
    IdReader reader;
    Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                    /*strict=*/false);
    return reader.id ? std::move(*reader.id) : Json();
}

}  // namespace tavelo::util
