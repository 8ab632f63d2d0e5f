#include "app/utility_commands.h"

#include "app/language_preference.h"
#include "app/services/audio_services.h"
#include "app/services/device_list_follower.h"
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "platform/atomic_file.h"
#include "platform/confined_paths.h"
#include "platform/directories.h"
#include "platform/fd.h"
#include "speech_pipeline/speech_segmenter.h"
#include "util/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

using tavelo::core::ByteStream;
using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::core::SyncExecution;
using tavelo::util::ascii_lower;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app {
namespace fs = std::filesystem;
using platform::app_own_folders;
using platform::confine_to_roots;
using platform::lies_within_any;
using platform::page_file_roots;

namespace {
constexpr std::string_view kLogTarget = "app_lib";
constexpr std::uint64_t kMaxAudioFileBytes = 1ull << 30;

std::mutex g_status_mutex;
std::function<TranscriptionStatus()> g_status_source;

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

Result<Json> save_transcript(const std::string& file_path, const std::string& content) {
    // The path can carry a meeting title: debug level only.
    LOG_DEBUG("Saving transcript to: {}", file_path);
    // Only under the recordings root, and never into the app's own folders (the database, models,
    // settings and logs live there), even where the recordings root is set inside one of them.
    std::vector<fs::path> roots;
    if (auto recordings = platform::default_recordings_dir()) roots.push_back(*recordings);
    auto target = confine_to_roots(fs::path(file_path), roots);
    if (!target) return make_error("Failed to write transcript: " + target.error());
    if (lies_within_any(*target, app_own_folders()))
        return make_error("Failed to write transcript: the path is inside the app's own folders");
    fs::path folder = target->parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::exists(folder, ec)) {
        if (auto made = platform::create_private_dirs(folder); !made)
            return make_error("Failed to create directory: " + made.error());
    }
    // Temp file in the same folder, fsync, rename: a reader never sees half a transcript.
    if (auto written = platform::write_file_atomically(*target, content, os_error); !written)
        return make_error("Failed to write transcript: " + written.error());
    LOG_INFO("Transcript saved successfully");
    return Json(nullptr);
}

bool is_audio_extension(const fs::path& path) {
    static const std::set<std::string> kAudioExtensions = {".mp4", ".m4a",  ".wav",  ".mp3",  ".aac", ".ogg",
                                                           ".oga", ".opus", ".flac", ".webm", ".weba"};
    return kAudioExtensions.count(ascii_lower(path.extension().string())) > 0;
}

// The file's bytes as the transport reads them: exactly the size it had when opened, one chunk in memory
// at a time. A file that grows meanwhile is read up to that size; one that shrinks below it is an error,
// so the caller never takes a shorter (or partly rewritten) file for the whole.
class AudioFileStream final : public ByteStream {
public:
    AudioFileStream(platform::Fd fd, std::size_t size) : fd_(std::move(fd)), left_(size), size_(size) {}

    Result<std::size_t> read(unsigned char* buffer, std::size_t size) override {
        if (left_ == 0) return std::size_t{0};
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer, std::min(size, left_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return make_error("Failed to read audio file: " + os_error(errno));
            if (n == 0)
                return make_error("Failed to read audio file: the file became shorter while it was read");
            left_ -= static_cast<std::size_t>(n);
            return static_cast<std::size_t>(n);
        }
    }
    std::size_t size_hint() const override { return size_; }

private:
    platform::Fd fd_;
    std::size_t left_;
    std::size_t size_;
};

Result<std::shared_ptr<ByteStream>> open_audio_file(const std::string& file_path) {
    auto fail = [](const std::string& cause) { return make_error("Failed to read audio file: " + cause); };
    auto source = confine_to_roots(fs::path(file_path), page_file_roots());
    if (!source) return fail(source.error());
    if (!is_audio_extension(*source)) return fail("not an audio file");
    // A FIFO or device would block the worker or read without end: regular files only, checked before
    // opening and again on what was opened (without blocking on a FIFO put in between).
    struct stat info {};
    if (::stat(source->c_str(), &info) != 0) return fail(os_error(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    platform::Fd fd(::open(source->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return fail(os_error(errno));
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail("not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxAudioFileBytes)
        return fail("the file is larger than 1 GiB");
    return std::shared_ptr<ByteStream>(
        std::make_shared<AudioFileStream>(std::move(fd), static_cast<std::size_t>(info.st_size)));
}

Json device_json(const ListedAudioDevice& device) {
    return {{"name", device.name},
            {"device_type", device.device_type == ListedDeviceDirection::Input ? "Input" : "Output"}};
}

TranscriptionStatus current_status() {
    std::lock_guard lock(g_status_mutex);
    return g_status_source ? g_status_source() : TranscriptionStatus{};
}

}  // namespace

void set_transcription_status_source(std::function<TranscriptionStatus()> source) {
    std::lock_guard lock(g_status_mutex);
    g_status_source = std::move(source);
}

void register_utility_commands(CommandRegistry& registry) {
    registry.bind("save_transcript", [](CommandArgs& args) -> Result<Json> {
        auto file_path = args.required<std::string>("filePath");
        auto content = args.required<std::string>("content");
        return save_transcript(file_path, content);
    });
    registry.bind(
        "read_audio_file",
        [](CommandArgs& args) -> Result<Json> {
            auto bytes = open_audio_file(args.required<std::string>("filePath"));
            if (!bytes) return std::move(bytes).take_error();
            // Written by the transport as it is read: one byte per number, never the whole file in memory.
            args.reply_with_bytes(std::move(bytes).value());
            return Json();
        },
        SyncExecution::BlockingPool);
    registry.bind("get_audio_devices", [](CommandArgs& args) -> Result<Json> {
        // A page that lists the devices is told when the list changes.
        follow_device_list(args.app());
        auto devices = list_audio_devices(args.app());
        if (!devices) return make_error("Failed to list audio devices: " + devices.error());
        Json list = Json::array();
        for (const auto& device : *devices) list.push_back(device_json(device));
        return list;
    });
    registry.bind("is_audio_level_monitoring",
                  [](CommandArgs&) -> Result<Json> { return Json(is_audio_level_monitoring_active()); });
    registry.bind("get_language_preference", [](CommandArgs&) -> Result<Json> {
        std::string language = get_language_preference_value();
        LOG_INFO("Retrieved language preference: {}", language);
        return Json(language);
    });
    registry.bind("set_language_preference", [](CommandArgs& args) -> Result<Json> {
        auto language = args.required<std::string>("language");
        LOG_INFO("Setting language preference to: {}", language);
        set_language_preference_value(std::move(language));
        return Json(nullptr);
    });
    registry.bind("get_transcription_status", [](CommandArgs&) -> Result<Json> {
        TranscriptionStatus status = current_status();
        // A page that shows a model as ready must know a recording would still be refused for the runtime.
        // Asked on the main thread: the runtime's load runs beside it, told as "loading" meanwhile.
        using speech_pipeline::VoiceDetectorState;
        const VoiceDetectorState runtime = speech_pipeline::voice_detector_state();
        return Json{{"chunks_in_queue", status.chunks_in_queue},
                    {"is_processing", status.is_processing},
                    {"last_activity_ms", status.last_activity_ms},
                    {"speech_runtime", runtime == VoiceDetectorState::Ready     ? "ready"
                                       : runtime == VoiceDetectorState::Loading ? "loading"
                                                                                : "unavailable"},
                    {"speech_runtime_ready", runtime == VoiceDetectorState::Ready}};
    });
}

}  // namespace tavelo::app
