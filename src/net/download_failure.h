#pragma once

// Why a download failed, as the pages receive it beside the error text (`kind`, and `status` for an HTTP
// refusal), so they can say it in their own language.

#include "util/json.h"
#include "util/result.h"

#include <string_view>

namespace tavelo::net {

// "not_configured", "http_status", "no_connection", "interrupted", "disk_full", "invalid_file",
// "cancelled" or "other".
std::string_view download_failure_kind(util::ErrorKind kind);

// Adds `kind` and `status` (the HTTP status, else null) to an error event's payload.
void add_download_failure(util::Json& payload, util::ErrorKind kind, int code);

}  // namespace tavelo::net
