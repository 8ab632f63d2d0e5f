/*
 * Turns an ErrorKind into the fixed texts and the JSON fields that describe a failed download,
 * with kinds that have no text of their own reported as "other".
 */
#include "net/download_failure.h"

using tavelo::util::ErrorKind;
using tavelo::util::Json;

namespace tavelo::net {

std::string_view download_failure_kind(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::NotConfigured: return "not_configured";
        case ErrorKind::HttpStatus: return "http_status";
        case ErrorKind::NoConnection: return "no_connection";
        case ErrorKind::Interrupted: return "interrupted";
        case ErrorKind::DiskFull: return "disk_full";
        case ErrorKind::InvalidFile: return "invalid_file";
        case ErrorKind::Cancelled: return "cancelled";
        case ErrorKind::Other:
        case ErrorKind::AlreadyExists:
        case ErrorKind::NotReady:
        case ErrorKind::TimedOut:
        case ErrorKind::Closed:
        case ErrorKind::Full:
        case ErrorKind::DeviceGone:
        case ErrorKind::RuntimeUnavailable:
        case ErrorKind::NoDevice:
        case ErrorKind::NoSoundServer: break;
    }
    return "other";
}

void add_download_failure(Json& payload, ErrorKind kind, int code) {
    payload["kind"] = download_failure_kind(kind);
    // The code counts only for an HTTP failure: HttpStatus with 404 stores 404, while DiskFull
    // with any code, or HttpStatus with 0, stores null, so the key is present either way.
    payload["status"] = kind == ErrorKind::HttpStatus && code > 0 ? Json(code) : Json(nullptr);
}

}  // namespace tavelo::net
