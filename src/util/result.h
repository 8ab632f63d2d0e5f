#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavelo::util {

// What a caller may act on besides the text; the text stays what the pages see.
enum class ErrorKind : std::uint8_t {
    Other,          // nothing a caller branches on
    Cancelled,      // the user or a stop ended the operation
    AlreadyExists,  // a unique key refused the write
    NotReady,       // the receiving side is not set up yet
    TimedOut,       // no answer came within the bound; what the call did is not known
    Closed,         // the other end of a channel is gone
    Full,           // a bounded queue refused the item
    DeviceGone,     // the device a stream ran on went away
    // Why a download failed, for the pages to word it.
    NotConfigured,  // no source address is set
    HttpStatus,     // the server refused; `code` is the HTTP status
    NoConnection,   // no answer from the server
    Interrupted,    // the body kept breaking off or stalling
    DiskFull,       // no space left to write it
    InvalidFile,    // what arrived is not the file asked for (an HTML page, a short file)
    // A model's own file does not make a model; a runtime that cannot be loaded is not the model's fault.
    RuntimeUnavailable,  // the inference runtime library cannot be loaded or used
    // Why a recording cannot start, for the pages to word it with its remedy.
    NoDevice,       // no microphone to record from
    NoSoundServer,  // no sound server answers
};

// The kind as the pages read it beside a failed command's text ("disk_full"); "other" for Other.
std::string_view error_kind_name(ErrorKind kind);

// An error text as it crosses a boundary (command reply, another room), with its kind.
struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Other;
    int code = 0;  // a number the kind carries (HttpStatus: the status)
};

// A full disk (or quota) is said as such; other write failures are just failures.
inline ErrorKind kind_of_write_errno(int error_number) {
    return error_number == ENOSPC || error_number == EDQUOT ? ErrorKind::DiskFull : ErrorKind::Other;
}

inline Error make_error(std::string message) { return Error{std::move(message)}; }
inline Error make_error(ErrorKind kind, std::string message) { return Error{std::move(message), kind}; }
inline Error make_error(ErrorKind kind, int code, std::string message) {
    return Error{std::move(message), kind, code};
}

// A value or an error text. Errors are values at every boundary a page or another room sees.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(state_).message; }
    ErrorKind error_kind() const { return std::get<1>(state_).kind; }
    int error_code() const { return std::get<1>(state_).code; }
    Error take_error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

// Result of an operation that yields nothing on success.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.message; }
    ErrorKind error_kind() const { return error_.kind; }
    int error_code() const { return error_.code; }
    Error take_error() && { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

inline Result<void> ok_result() { return {}; }

}  // namespace tavelo::util
