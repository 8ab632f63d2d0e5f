#pragma once

#include "app/outbound/sentry_dsn.h"
#include "net/http_post.h"
#include "util/json.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::app::outbound {

enum class CrashLevel { Fatal, Error, Warning, Info, Debug };

inline constexpr const char* kCrashReportRelease = "tavelo@1.1.1";

struct CrashReportOptions {
    std::string dsn;  // empty: nothing is sent
    bool track_session = true;
    std::size_t max_breadcrumbs = 100;
    std::chrono::milliseconds shutdown_timeout{2000};
};

struct CrashAttachment {
    std::string filename;
    std::string attachment_type;  // "event.minidump", "event.attachment"
    std::string bytes;
};

// A crash-report client of our own speaking the Sentry envelope protocol. Events are queued and sent by one
// sender thread; every event is sent (sample rate 1.0), no traces.
class CrashReportClient {
public:
    explicit CrashReportClient(CrashReportOptions options);
    ~CrashReportClient();  // ends the session and sends what is queued, for at most the shutdown time-out
    CrashReportClient(const CrashReportClient&) = delete;
    CrashReportClient& operator=(const CrashReportClient&) = delete;

    bool enabled() const { return dsn_.has_value(); }

    void add_breadcrumb(CrashLevel level, std::string category, std::string message);
    void capture_message(CrashLevel level, std::string message);
    void capture_exception(std::string type, std::string value);
    // Sends `event` (see new_event) with the breadcrumbs kept so far and the attachments.
    void capture_event(util::Json event, std::vector<CrashAttachment> attachments = {});
    // Marks the session crashed (a fatal error ends the process).
    void mark_crashed();
    // Waits until the queue is empty; false on time-out.
    bool flush(std::chrono::milliseconds timeout);

    // An event with id, time, level, release and the device, OS and runtime contexts and loaded images.
    static util::Json new_event(CrashLevel level);

private:
    struct Outbox;  // shared with the sender thread, which may outlive the client by one send
    void enqueue(std::string envelope);
    void send_session(bool init, const char* status);
    static void sender_loop(std::shared_ptr<Outbox> outbox);

    std::optional<SentryDsn> dsn_;
    CrashReportOptions options_;
    std::shared_ptr<Outbox> outbox_;
    std::mutex mutex_;
    std::deque<util::Json> breadcrumbs_;
    std::string session_id_;
    std::string session_started_;
    std::chrono::steady_clock::time_point session_clock_;
    int session_errors_ = 0;
    bool session_crashed_ = false;
};

// The process-wide client (null before start and in processes without one).
CrashReportClient* crash_report_client();

// Owns the process-wide client; while it exists the client stays installed.
class CrashReportGuard {
public:
    explicit CrashReportGuard(std::unique_ptr<CrashReportClient> client);
    ~CrashReportGuard();
    CrashReportGuard(const CrashReportGuard&) = delete;
    CrashReportGuard& operator=(const CrashReportGuard&) = delete;
    CrashReportClient& client() { return *client_; }

private:
    std::unique_ptr<CrashReportClient> client_;
};

// Lower-case hex of a random version-4 UUID without hyphens.
std::string random_uuid_hex();
// Current UTC time, RFC 3339 in whole seconds with "Z".
std::string utc_timestamp();

}  // namespace tavelo::app::outbound
