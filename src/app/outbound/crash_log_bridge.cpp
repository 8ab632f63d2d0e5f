/*
 * Feeds log records, fatal messages and task failures into the crash-report client.
 * connect_crash_report_bridge installs three callbacks; each looks up the client when it runs and
 * does nothing while there is none or it is disabled. Errors become events, warnings and info
 * records become breadcrumbs, and lower levels are ignored. Message text passes through
 * scrub_for_crash_report on the way, which works word by word with scrub_word.
 */
#include "app/outbound/crash_log_bridge.h"

#include "app/outbound/crash_report_client.h"
#include "core/logging/logging.h"
#include "core/logging/panic_hook.h"
#include "core/runtime.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

using tavelo::core::Runtime;
using tavelo::util::Json;

namespace tavelo::app::outbound {
namespace {

constexpr std::size_t kMaxMessageBytes = 1024;
constexpr std::size_t kTokenMinChars = 20;
constexpr std::chrono::milliseconds kPanicFlush{2000};
constexpr const char* kFiltered = "[Filtered]";

bool token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+' || c == '=';
}

// One word of the message: e-mail addresses, URL queries and long secrets-looking runs are replaced.
std::string scrub_word(std::string_view word) {
    // Needs both characters anywhere in the word and replaces the whole word, so a URL with a
    // login and a dotted host also ends here.
    if (word.find('@') != std::string_view::npos && word.find('.') != std::string_view::npos)
        return kFiltered;
    std::string out(word);
    if (auto scheme = out.find("://"); scheme != std::string::npos) {
        // Reached by URLs whose login part comes without a dot: after the scheme,
        // u:p@localhost/x?k=1 becomes [Filtered]@localhost/x?[Filtered].
        if (auto at = out.find('@', scheme); at != std::string::npos)
            out = out.substr(0, scheme + 3) + kFiltered + out.substr(at);
        if (auto query = out.find('?'); query != std::string::npos)
            out = out.substr(0, query + 1) + kFiltered;
        return out;
    }
    // A long run of key-like characters with both letters and digits is taken for a secret or an id.
    bool digit = false, alpha = false;
    std::size_t run = 0;
    // Runs one step past the end so that a run reaching the last character is tested too. A run of
    // 19 is kept; one of 20 with a letter and a digit replaces the whole word, while 30 letters
    // without a digit stay.
    for (std::size_t i = 0; i <= out.size(); ++i) {
        if (i < out.size() && token_char(out[i])) {
            ++run;
            digit |= std::isdigit(static_cast<unsigned char>(out[i])) != 0;
            alpha |= std::isalpha(static_cast<unsigned char>(out[i])) != 0;
            continue;
        }
        if (run >= kTokenMinChars && digit && alpha) return kFiltered;
        run = 0, digit = alpha = false;
    }
    return out;
}

void on_record(const core::logging::Record& record) {
    CrashReportClient* client = crash_report_client();
    // Tested before the scrubbing, so log records cost little while crash reporting is off.
    if (!client || !client->enabled()) return;
    // The runtime reports escaped exceptions through the task-failure hook below; one report is enough.
    if (record.target == "app_lib::runtime" && record.message.starts_with("Task failed: ")) return;
    std::string message = scrub_for_crash_report(record.message);
    switch (record.level) {
        case core::logging::Level::Error: {
            Json event = CrashReportClient::new_event(CrashLevel::Error);
            event["logger"] = record.target;
            event["message"] = {{"formatted", std::move(message)}};
            client->capture_event(std::move(event));
            break;
        }
        case core::logging::Level::Warn:
            client->add_breadcrumb(CrashLevel::Warning, std::string(record.target), std::move(message));
            break;
        case core::logging::Level::Info:
            client->add_breadcrumb(CrashLevel::Info, std::string(record.target), std::move(message));
            break;
        default: break;
    }
}

}  // namespace

std::string scrub_for_crash_report(std::string_view message) {
    // Limits the scrubbing work to the first 4096 bytes. The final limit is applied after
    // scrubbing, since replacements change the length.
    std::string text(message.substr(0, std::min(message.size(), kMaxMessageBytes * 4)));
    // A home of "/" is skipped, as it would turn each slash into "~". With two characters or more,
    // every replacement shortens the text, so the loop ends.
    if (const char* home = std::getenv("HOME"); home && std::string_view(home).size() > 1) {
        for (std::size_t at; (at = text.find(home)) != std::string::npos;)
            text.replace(at, std::strlen(home), "~");
    }
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            std::size_t close = text.find('"', i + 1);
            out += '"';
            out += kFiltered;
            out += '"';
            // Quoted text goes as a whole, spaces included. Without a closing quote the rest of
            // the message is dropped: failed "abc def becomes failed "[Filtered]".
            i = close == std::string::npos ? text.size() : close + 1;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            out += c;
            ++i;
        } else {
            std::size_t end = i;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                   text[end] != '"')
                ++end;
            out += scrub_word(std::string_view(text).substr(i, end - i));
            i = end;
        }
    }
    if (out.size() > kMaxMessageBytes) {
        // out[cut] is the first byte to go. If a three-byte character starts at byte 1023, byte
        // 1024 is a continuation byte, so the cut moves back to 1023 and the character is removed
        // whole.
        std::size_t cut = kMaxMessageBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
        out.resize(cut);
        out += "…";
    }
    return out;
}

// The callbacks fetch the client on each call, so connecting the bridge does not require the
// client to exist yet.
void connect_crash_report_bridge() {
    core::logging::set_record_observer(on_record);
    core::logging::panic_hook::set_fatal_message_sink([](const std::string& text) {
        CrashReportClient* client = crash_report_client();
        if (!client || !client->enabled()) return;
        client->capture_message(CrashLevel::Fatal, scrub_for_crash_report(text));
        client->mark_crashed();
        client->flush(kPanicFlush);  // the process ends right after this
    });
    // Counterpart of the "Task failed: " test in on_record: that log line is skipped there because
    // the same failure is captured here as an exception.
    Runtime::set_task_failure_hook([](const std::string& what) {
        CrashReportClient* client = crash_report_client();
        if (!client || !client->enabled()) return;
        client->capture_exception("TaskFailure", scrub_for_crash_report(what));
    });
}

}  // namespace tavelo::app::outbound
