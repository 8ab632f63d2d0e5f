#pragma once

#include <string>
#include <string_view>

namespace tavelo::app::outbound {

// Hands log records to the process-wide crash-report client: error records become crash events, warn and
// info records breadcrumbs. Also routes panics ("PANIC: …", sent at once) and exceptions that escape tasks.
void connect_crash_report_bridge();

// What of a log message may leave the machine: quoted texts (titles, paths, queries), e-mail addresses,
// URL queries and long token-like words are replaced, the home folder is hidden, and the text is cut at 1 KB.
std::string scrub_for_crash_report(std::string_view message);

}  // namespace tavelo::app::outbound
