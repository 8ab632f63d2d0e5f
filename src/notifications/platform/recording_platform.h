#pragma once

#include "notifications/platform/notification_platform.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::notifications {

// Records every notification instead of showing it; `set_failure` makes `show` fail with that text,
// `set_available(false)` plays a desktop without a notification server.
class RecordingPlatform final : public NotificationPlatform {
public:
    struct Shown {
        std::string title;
        std::string body;
    };

    util::Result<void> show(const std::string& title, const std::string& body) override;
    bool server_available() override;

    std::vector<Shown> shown() const;
    void set_failure(std::optional<std::string> text);
    void set_available(bool available);

private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::optional<std::string> fail_with_;
    bool available_ = true;
};

}  // namespace tavelo::notifications
