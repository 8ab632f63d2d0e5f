#pragma once

#include "core/app_handle.h"
#include "core/commands/invocation.h"

#include <fmt/format.h>
#include "util/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavelo::core {

// A parameter that could not be read; the dispatcher replies with its text. Never leaves the dispatcher.
struct ArgError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The JSON reader's wording for a value of the wrong kind: "invalid type: integer `5`, expected a string".
std::string describe_json_value(const util::Json& value);
std::string invalid_type(const util::Json& value, std::string_view expected);

// Converts a JSON value to an argument type; specialise for records. Returns the cause on failure.
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static util::Result<std::string> decode(const util::Json& v);
};
template <>
struct ArgDecoder<bool> {
    static util::Result<bool> decode(const util::Json& v);
};
template <>
struct ArgDecoder<std::uint32_t> {
    static util::Result<std::uint32_t> decode(const util::Json& v);
};
template <>
struct ArgDecoder<std::uint64_t> {
    static util::Result<std::uint64_t> decode(const util::Json& v);
};
template <>
struct ArgDecoder<std::int64_t> {
    static util::Result<std::int64_t> decode(const util::Json& v);
};
template <>
struct ArgDecoder<double> {
    static util::Result<double> decode(const util::Json& v);
};
template <>
struct ArgDecoder<float> {
    static util::Result<float> decode(const util::Json& v);
};
template <>
struct ArgDecoder<util::Json> {
    static util::Result<util::Json> decode(const util::Json& v) { return v; }
};
template <class T>
struct ArgDecoder<std::vector<T>> {
    static util::Result<std::vector<T>> decode(const util::Json& v) {
        if (!v.is_array()) return util::make_error(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto item = ArgDecoder<T>::decode(element);
            if (!item) return std::move(item).take_error();
            out.push_back(std::move(item).value());
        }
        return out;
    }
};

// Reads a command's parameters in declared order; the first failure throws ArgError with the reply text.
class CommandArgs {
public:
    CommandArgs(std::string_view command, const Payload& payload, AppHandle& app)
        : command_(command), payload_(payload), app_(app) {}

    std::string_view command() const { return command_; }
    AppHandle& app() { return app_; }

    template <class T>
    T required(std::string_view key) const {
        const util::Json* value = find(key, /*required=*/true);
        return convert<T>(key, *value);
    }

    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const util::Json* value = find(key, /*required=*/false);
        if (!value || value->is_null()) return std::nullopt;
        return convert<T>(key, *value);
    }

    // The reply is these bytes, read as the transport writes them; the command then returns null.
    void reply_with_bytes(std::shared_ptr<ByteStream> bytes) { bytes_ = std::move(bytes); }
    std::shared_ptr<ByteStream> take_reply_bytes() { return std::move(bytes_); }

    // A managed object by type; its key only names it in the error text.
    template <class T>
    std::shared_ptr<T> managed(std::string_view key) const {
        auto object = app_.managed().try_get<T>();
        if (!object) throw ArgError(missing_state_text(key));
        return object;
    }

private:
    const util::Json* find(std::string_view key, bool required) const;
    std::string wrap(std::string_view key, std::string_view cause) const;
    std::string missing_state_text(std::string_view key) const;

    template <class T>
    T convert(std::string_view key, const util::Json& value) const {
        auto decoded = ArgDecoder<T>::decode(value);
        if (!decoded) throw ArgError(wrap(key, decoded.error()));
        if constexpr (std::is_same_v<T, std::string>) check_length(key, decoded.value());
        return std::move(decoded).value();
    }

    // Texts that end up in titles, names, prompts or searches have a generous upper bound, whatever
    // command takes them.
    static void check_length(std::string_view key, std::string_view text);

    std::string_view command_;
    const Payload& payload_;
    AppHandle& app_;
    std::shared_ptr<ByteStream> bytes_;
};

}  // namespace tavelo::core
