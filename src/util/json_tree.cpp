#include "util/json_tree.h"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavelo::util {
namespace {

using Members = Json::object_t::Container;  // the object's keys and values in order, without the search

// Builds the tree from the parser's events; each open object finds its keys by their hash.
class TreeBuilder final : public nlohmann::json_sax<Json> {
public:
    // The tree is read into `root`.
    TreeBuilder(Json* root, RepeatedKeys repeated) : root_(root), repeated_(repeated) {}
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;
    TreeBuilder(TreeBuilder&&) = delete;
    TreeBuilder& operator=(TreeBuilder&&) = delete;
    ~TreeBuilder() override = default;

    bool null() override { return put(Json()); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override {
        Open& object = open_.back();
        auto& members = static_cast<Members&>(object.value->get_ref<Json::object_t&>());
        const std::size_t hash = std::hash<std::string>{}(k);
        for (auto [at, end] = object.places.equal_range(hash); at != end; ++at) {
            if (members[at->second].first == k) {
                if (repeated_ == RepeatedKeys::Refuse) {
                    error_ = "duplicate field `" + k + "`";
                    return false;
                }
                slot_ = &members[at->second].second;
                return true;
            }
        }
        object.places.emplace(hash, members.size());
        members.emplace_back(std::move(k), nullptr);
        slot_ = &members.back().second;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        error_ = error.what();
        return false;
    }

    // Why the text was not read, once it was not.
    const std::string& error() const { return error_; }

private:
    struct Open {
        Json* value;
        std::unordered_multimap<std::size_t, std::size_t> places;  // objects only: a key's hash to its place
    };

    // Where a value read now goes: the root, the end of the open array, or the last key's slot. A container
    // gets no more values while one inside it is open, so the pointers kept stay valid.
    Json* place(Json value) {
        if (open_.empty()) {
            *root_ = std::move(value);
            return root_;
        }
        Json& container = *open_.back().value;
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json empty) {
        Json* value = place(std::move(empty));
        open_.push_back({value, {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json* root_;
    RepeatedKeys repeated_;
    std::string error_;
    std::vector<Open> open_;
    Json* slot_ = nullptr;
};

}  // namespace

Result<Json> read_json_linear(std::string_view text, RepeatedKeys repeated) {
    Json root;
    TreeBuilder builder(&root, repeated);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return make_error(builder.error());
    return root;
}

Json parse_json_linear(std::string_view text) {
    auto read = read_json_linear(text);
    return read ? std::move(read).value() : Json(Json::value_t::discarded);
}

}  // namespace tavelo::util
