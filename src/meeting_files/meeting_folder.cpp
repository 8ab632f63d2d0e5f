#include "meeting_files/meeting_folder.h"

#include "platform/atomic_file.h"
#include "platform/directories.h"

#include "core/logging/log.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files {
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

// Without white space or '_' at either end (the folder name goes on with "_" and the time) and without
// leading dots (a folder named ".x" is hidden from the user).
std::string trim_name(const std::string& text) {
    auto points = decode(text);
    std::size_t first = 0;
    std::size_t last = points.size();
    auto edge = [](char32_t c) { return c == U'_' || is_white_space(c); };
    while (first < last && (edge(points[first].value) || points[first].value == U'.')) ++first;
    while (last > first && edge(points[last - 1].value)) --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) out += points[i].bytes;
    return out;
}

}  // namespace

std::filesystem::path get_default_recordings_folder() {
    if (auto folder = platform::default_recordings_dir()) return *folder;
    return std::filesystem::path("Tavelo");
}

std::string sanitize_filename(const std::string& name) {
    struct Piece {
        bool mark;   // reserved or control: never kept
        bool space;  // white space
        bool joins;  // may belong to a run of separators: marks, white space and '_'
        std::string bytes;
    };
    std::vector<Piece> pieces;
    for (auto& point : decode(name)) {
        const bool mark = is_reserved(point.value);
        const bool space = is_white_space(point.value);
        pieces.push_back({mark, space, mark || space || point.value == U'_', std::move(point.bytes)});
    }
    // A run that holds a mark becomes one separator: a space when the run held white space
    // ("Q3: plan" gives "Q3 plan"), else '_' ("review/plan" gives "review_plan"). Runs without a mark
    // are the title's own and stay.
    std::string out;
    for (std::size_t i = 0; i < pieces.size();) {
        if (!pieces[i].joins) {
            out += pieces[i++].bytes;
            continue;
        }
        std::size_t end = i;
        bool marked = false;
        bool spaced = false;
        for (; end < pieces.size() && pieces[end].joins; ++end) {
            marked = marked || pieces[end].mark;
            spaced = spaced || pieces[end].space;
        }
        if (!marked) {
            for (; i < end; ++i) out += pieces[i].bytes;
            continue;
        }
        out += spaced ? " " : "_";
        i = end;
    }
    return trim_name(out);
}

Result<fs::path> create_meeting_folder(const fs::path& base, const std::string& meeting_name,
                                       std::chrono::system_clock::time_point now) {
    // The recordings root holds what was said in meetings: private when we create it.
    if (auto made = platform::create_private_dirs(base); !made) return std::move(made).take_error();
    // A title with nothing left (blank, or only reserved characters) names its folder by the time alone.
    const std::string name = trim_name(cap_bytes(sanitize_filename(meeting_name), kMaxNameBytes));
    const std::string stem = name.empty() ? utc_minute(now) : fmt::format("{}_{}", name, utc_minute(now));
    for (int attempt = 1; attempt <= kMaxSuffix; ++attempt) {
        const fs::path folder = base / (attempt == 1 ? stem : fmt::format("{}_{}", stem, attempt));
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return make_error(util::kind_of_write_errno(errno), std::strerror(errno));
        }
        if (::mkdir((folder / ".checkpoints").c_str(), 0700) != 0)
            return make_error(util::kind_of_write_errno(errno), std::strerror(errno));
        // The checkpoints written into it count on both names being on the disk.
        if (auto synced = platform::sync_folder(folder); !synced) return std::move(synced).take_error();
        if (auto synced = platform::sync_folder(base); !synced) return std::move(synced).take_error();
        LOG_DEBUG("Created meeting folder: {}", folder.string());
        return folder;
    }
    return make_error(fmt::format("no free folder name for {}", stem));
}

}  // namespace tavelo::meeting_files
