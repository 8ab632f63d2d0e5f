#include "meeting_files/meeting_folder.h"

#include "platform/directories.h"

#include "core/logging/log.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::audio_processing";
namespace fs = std::filesystem;

constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxSuffix = 1000;

struct CodePoint {
    char32_t value;
    std::string bytes;
};

// UTF-8 decoding that keeps a stray byte as it is.
std::vector<CodePoint> decode(const std::string& text) {
    std::vector<CodePoint> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        bool valid = length > 0 && i + length <= text.size();
        char32_t value = length == 1   ? lead
                         : length == 2 ? (lead & 0x1F)
                         : length == 3 ? (lead & 0x0F)
                                       : (lead & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back({0xFFFD, text.substr(i, 1)});
            ++i;
            continue;
        }
        out.push_back({value, text.substr(i, length)});
        i += length;
    }
    return out;
}

bool is_reserved(char32_t c) {
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|': return true;
        default: return c <= 31 || (c >= 127 && c <= 159);
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string utc_minute(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M", &tm);
    return buffer;
}

// Cuts at a code-point boundary.
std::string cap_bytes(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::filesystem::path get_default_recordings_folder() {
    if (auto folder = platform::default_recordings_dir()) return *folder;
    return std::filesystem::path("Tavelo");
}

std::string sanitize_filename(const std::string& name) {
    auto points = decode(name);
    for (auto& point : points)
        if (is_reserved(point.value)) point = {U'_', "_"};
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && is_white_space(points[first].value)) ++first;
    while (last > first && is_white_space(points[last - 1].value)) --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) out += points[i].bytes;
    return out;
}

Result<fs::path> create_meeting_folder(const fs::path& base, const std::string& meeting_name,
                                       std::chrono::system_clock::time_point now) {
    // The recordings root holds what was said in meetings: private when we create it.
    if (auto made = platform::create_private_dirs(base); !made) return std::move(made).take_error();
    const std::string stem =
        fmt::format("{}_{}", cap_bytes(sanitize_filename(meeting_name), kMaxNameBytes), utc_minute(now));
    for (int attempt = 1; attempt <= kMaxSuffix; ++attempt) {
        const fs::path folder = base / (attempt == 1 ? stem : fmt::format("{}_{}", stem, attempt));
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return make_error(std::strerror(errno));
        }
        if (::mkdir((folder / ".checkpoints").c_str(), 0700) != 0) return make_error(std::strerror(errno));
        LOG_DEBUG("Created meeting folder: {}", folder.string());
        return folder;
    }
    return make_error(fmt::format("no free folder name for {}", stem));
}

}  // namespace tavelo::audio
