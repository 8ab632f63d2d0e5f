/*
 * Maps each listed ErrorKind to a fixed snake_case name, returned as a view of a string literal,
 * which stays valid for the whole program.
 */
#include "util/result.h"

namespace tavelo::util {

std::string_view error_kind_name(ErrorKind kind) {
    // There is no default label, so compilers that check enum switches can point out a kind added
    // without a name.
    switch (kind) {
        case ErrorKind::Other: return "other";
        case ErrorKind::Cancelled: return "cancelled";
        case ErrorKind::AlreadyExists: return "already_exists";
        case ErrorKind::NotReady: return "not_ready";
        case ErrorKind::TimedOut: return "timed_out";
        case ErrorKind::Closed: return "closed";
        case ErrorKind::Full: return "full";
        case ErrorKind::DeviceGone: return "device_gone";
        case ErrorKind::NotConfigured: return "not_configured";
        case ErrorKind::HttpStatus: return "http_status";
        case ErrorKind::NoConnection: return "no_connection";
        case ErrorKind::Interrupted: return "interrupted";
        case ErrorKind::DiskFull: return "disk_full";
        case ErrorKind::InvalidFile: return "invalid_file";
        case ErrorKind::RuntimeUnavailable: return "runtime_unavailable";
        case ErrorKind::NoDevice: return "no_device";
        case ErrorKind::NoSoundServer: return "no_sound_server";
    }
    // Reached by a value that matches no case, which then shares its name with Other.
    return "other";
}

}  // namespace tavelo::util
