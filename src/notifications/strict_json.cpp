#include "notifications/strict_json.h"
#include "util/json_limits.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

using tavelo::util::Json;
using tavelo::util::json_nests_deeper_than;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::notifications {
namespace {

struct DuplicateKey {
    std::string key;
};

}  // namespace

Result<Json> parse_strict_json(std::string_view text) {
    // nlohmann keeps the last of two equal keys; the keys of every open object are tracked to refuse them.
    std::vector<std::set<std::string>> open_objects;
    auto watch = [&open_objects](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                    throw DuplicateKey{parsed.get<std::string>()};
                break;
            default: break;
        }
        return true;
    };
    if (json_nests_deeper_than(text)) return make_error("nested too deeply");
    try {
        return Json::parse(text.begin(), text.end(), watch);
    } catch (const DuplicateKey& duplicate) {
        return make_error(fmt::format("duplicate field `{}`", duplicate.key));
    } catch (const Json::parse_error& e) {
        return make_error(e.what());
    }
}

Result<const Json*> required_field(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return make_error(fmt::format("missing field `{}`", key));
    return &*it;
}

}  // namespace tavelo::notifications
