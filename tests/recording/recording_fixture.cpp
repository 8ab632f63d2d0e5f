/*
 * Builds recordings out of simulated devices and scripted speech, so tests can predict what gets
 * saved and emitted. SetUp registers the devices and the event sink, then installs hooks. Through
 * those hooks a recording gets a segmenter that invents segments by counting windows, and a thread
 * that turns each received segment into a saved transcript and an event. Both read their settings
 * from one shared Script and write their counters back to it, so a test can steer and observe them
 * while a recording runs. TearDown stops a recording still in progress before it restores the
 * default hooks.
 */
#include "recording_fixture.h"

#include "audio/capture_backend.h"
#include "recording/recording_slots.h"
#include "recording/staged_stop.h"
#include "speech_pipeline/speech_segmenter.h"
#include "tests/support/needed_programs.h"

#include <cmath>
#include <cstdlib>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording::recording_test {
namespace fs = std::filesystem;
namespace recording_saver = meeting_files::recording_saver;
namespace vad = speech_pipeline::vad;

// Decodes into a raw sibling file, `decoded.f32`, and derives the count from its size, so the
// file's folder must be writable and calls for files in the same folder must not overlap.
std::uint64_t decoded_samples(const fs::path& file) {
    const fs::path raw = file.parent_path() / "decoded.f32";
    const std::string command = "ffmpeg -v error -i '" + file.string() + "' -f f32le -ac 1 -ar 48000 -y '" +
                                raw.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return 0;
    std::error_code ec;
    const auto bytes = fs::file_size(raw, ec);
    fs::remove(raw, ec);
    // Each mono f32 sample takes 4 bytes: one second at 48 kHz is 192000 bytes, giving 48000.
    return ec ? 0 : bytes / 4;
}
using audio::AudioCaptureBackend;
using audio::AudioPlatform;
using audio::backend_config;
using audio::DeviceInfo;
using audio::SampleFormat;
using audio::StreamConfig;
using audio::TransportType;
using meeting_files::RecordingSaverOptions;
using speech_pipeline::SpeechSegmenter;
using speech_pipeline::SpeechSegmentReceiver;
using namespace std::chrono_literals;

void EventLog::deliver(std::string_view name, const Json& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload});
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once. All waiters
    // are woken because each may be waiting for a different name or count.
    cv_.notify_all();
}

std::vector<Event> EventLog::all() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Json> EventLog::named(const std::string& name) const {
    std::vector<Json> out;
    std::lock_guard lock(mutex_);
    for (const auto& event : events_)
        if (event.name == name) out.push_back(event.payload);
    return out;
}

// Recounts the whole log on each wake, so events delivered before the call count too, back to the
// last clear(). Returns false if the limit passes first.
bool EventLog::wait_for(const std::string& name, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
        std::size_t seen = 0;
        for (const auto& event : events_) seen += event.name == name;
        return seen >= count;
    });
}

void EventLog::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

namespace {

// Every n-th window is "speech"; the stop's flush closes one open segment.
class ScriptedSegmenter final : public SpeechSegmenter {
public:
    explicit ScriptedSegmenter(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    Result<std::vector<vad::SpeechSegment>> process_audio(std::span<const float> samples) override {
        // 48 samples make one millisecond at 48 kHz, so a 28800-sample window moves the clock by
        // 600 ms. The clock belongs to this segmenter, while the window count lives in the shared
        // Script and carries on across segmenters.
        clock_ms_ += double(samples.size()) / 48.0;
        const int window = ++script_->windows;
        const int every = script_->segment_every_windows.load();
        // Zero is tested first because the modulo would otherwise divide by zero. With the default
        // of 2, windows 2, 4, 6 and so on yield a segment.
        if (every == 0 || window % every != 0) return std::vector<vad::SpeechSegment>{};
        // The segment starts 600 ms back: after two 600 ms windows the clock reads 1200, so it
        // spans 600 to 900 ms.
        return std::vector<vad::SpeechSegment>{segment(clock_ms_ - 600.0, 0.9f)};
    }
    Result<std::vector<vad::SpeechSegment>> flush() override {
        // The exchange makes this one-shot: a later flush finds false and returns nothing until a
        // test sets the flag again.
        if (!script_->segment_on_flush.exchange(false)) return std::vector<vad::SpeechSegment>{};
        return std::vector<vad::SpeechSegment>{segment(clock_ms_ - 300.0, 0.8f)};
    }

private:
    static vad::SpeechSegment segment(double start_ms, float confidence) {
        // Early segments are clamped to zero; a flush before any audio would otherwise start at
        // -300 ms. The 4800 samples are 300 ms at 16 kHz, the rate the transcriber divides by, so
        // length and end time agree.
        const double begin = std::max(0.0, start_ms);
        return vad::SpeechSegment{std::vector<float>(4800, 0.1f), begin, begin + 300.0, confidence};
    }
    std::shared_ptr<Script> script_;
    double clock_ms_ = 0;
};

// Hands each segment to the sink and emits `transcript-update`, in order, like the transcription task.
TranscriptionTask scripted_transcription(AppHandle& app, SpeechSegmentReceiver receiver,
                                         TranscriptSegmentSink sink, std::shared_ptr<Script> script) {
    // Shared ownership keeps the returned closure copyable, which a std::thread captured by value
    // would not. The thread holds `app` by reference, so it must be joined before the application
    // handle is destroyed.
    auto thread = std::make_shared<std::thread>(
        [&app, receiver = std::move(receiver), sink = std::move(sink), script]() mutable {
            std::uint64_t sequence = 0;
            // The loop ends when receive() yields nothing, so joining blocks until then, after the
            // queued segments have been worked through.
            while (auto segment = receiver.receive()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(script->transcribe_ms.load()));
                const double start = segment->timestamp;
                const double duration = double(segment->data.size()) / 16000.0;
                Json update = Json::object();
                update["text"] = "segment " + std::to_string(sequence);
                // The modulo keeps the label to one digit, so it follows the sequence number and
                // not the audio time: segment 12 shows 00:00:02.
                update["timestamp"] = "00:00:0" + std::to_string(sequence % 10);
                update["source"] = "Audio";
                update["sequence_id"] = sequence;
                update["chunk_start_time"] = start;
                update["is_partial"] = false;
                update["confidence"] = 0.85f;
                update["audio_start_time"] = start;
                update["audio_end_time"] = start + duration;
                update["duration"] = duration;
                recording_saver::SavedTranscriptSegment typed;
                typed.id = "seg_" + std::to_string(sequence);
                typed.sequence_id = sequence;
                typed.text = update["text"];
                typed.audio_start_time = start;
                typed.audio_end_time = start + duration;
                typed.duration = duration;
                typed.display_time = update["timestamp"];
                typed.confidence = 0.85f;
                // The sink runs before the event goes out, so whoever sees `transcript-update`
                // knows the segment was already handed over. The counter rises last and may still
                // lag behind the event.
                sink(std::move(typed));
                app.emit("transcript-update", update);
                ++sequence;
                ++script->segments_transcribed;
            }
        });
    return TranscriptionTask{[thread]() -> Result<void> {
        // The joinable check turns a repeated call into a no-op. The task has to run before its
        // last copy goes away, since destroying a joinable std::thread terminates the process.
        if (thread->joinable()) thread->join();
        return {};
    }};
}

}  // namespace

DeviceInfo RecordingFixture::headphones(std::uint32_t rate) {
    DeviceInfo info;
    info.uid = "hp";
    info.name = "Headphones";
    info.has_output = true;
    info.output_config = StreamConfig{rate, 2, SampleFormat::F32};
    return info;
}

// `calls_before` is a log length taken earlier and must not exceed the current one, or the start
// iterator would lie past the end.
std::vector<std::string> RecordingFixture::non_mic_opens_since(std::size_t calls_before) const {
    const auto all = platform->call_log();
    std::vector<std::string> opened;
    for (auto call = all.begin() + std::ptrdiff_t(calls_before); call != all.end(); ++call)
        if (call->starts_with("open ") && *call != "open mic") opened.push_back(*call);
    return opened;
}

void RecordingFixture::SetUp() {
    TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
    DeviceInfo mic;
    mic.uid = "mic";
    mic.name = "Desk Mic";
    mic.has_input = true;
    mic.transport = TransportType::Usb;
    mic.input_config = StreamConfig{48000, 1, SampleFormat::F32};
    DeviceInfo out;
    out.uid = "out";
    out.name = "Monitor Out";
    out.has_output = true;
    out.transport = TransportType::BuiltIn;
    out.output_config = StreamConfig{48000, 2, SampleFormat::F32};
    platform->add_device(mic);
    platform->add_device(out);
    platform->set_default_input("mic");
    platform->set_default_output("out");
    platform->set_generator("mic", [](std::uint64_t frame, std::uint32_t rate) {
        // Phase comes from the absolute frame number, so the tone stays continuous however the
        // frames are split into buffers.
        return 0.2f * float(std::sin(2 * M_PI * 300.0 * double(frame) / rate));
    });
    platform->set_generator("out", [](std::uint64_t frame, std::uint32_t rate) {
        return 0.05f * float(std::sin(2 * M_PI * 500.0 * double(frame) / rate));
    });
    app.events().add_sink(events);
    set_recording_hooks(hooks());
}

void RecordingFixture::TearDown() {
    // Stopping comes first, while the scripted hooks are still installed and `app` is alive. The
    // result is dropped because the test's own checks are over.
    if (is_recording_flag().load()) (void)stop_recording(app);
    set_recording_hooks(default_recording_hooks());
    backend_config().set(AudioCaptureBackend::CoreAudio);
}

// Starts from the defaults, so a hook not replaced here keeps its normal behaviour. The lambdas
// capture copies of the shared pointers and the root path, not `this`, and so do not depend on the
// fixture's lifetime.
RecordingHooks RecordingFixture::hooks() {
    RecordingHooks hooks = default_recording_hooks();
    hooks.validate_transcription_model_ready = [](AppHandle&) -> Result<void> { return {}; };
    hooks.start_transcription_task = [script = script](AppHandle& app, SpeechSegmentReceiver receiver,
                                                       TranscriptSegmentSink sink) {
        return scripted_transcription(app, std::move(receiver), std::move(sink), script);
    };
    hooks.read_transcript_config = [](AppHandle&) -> Result<std::optional<ProviderAndModel>> {
        return std::optional<ProviderAndModel>(ProviderAndModel{"localWhisper", "small"});
    };
    hooks.read_model_config = [](AppHandle&) -> Result<ProviderAndModel> {
        // Reading the model configuration fails on purpose here, while the transcript
        // configuration above succeeds.
        return make_error("no database");
    };
    hooks.whisper_engine = [] { return std::shared_ptr<UnloadableEngine>(); };
    hooks.platform = [platform = platform](AppHandle&) -> std::shared_ptr<AudioPlatform> { return platform; };
    hooks.saver_options = [root = recordings_root()] {
        RecordingSaverOptions options;
        options.recordings_root = [root] { return root; };
        options.incremental.locate_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
        return options;
    };
    // Both integer arguments are ignored; the segmenter's clock assumes 48 samples per millisecond
    // whatever is passed.
    hooks.segmenter_factory = [script = script](std::uint32_t,
                                                std::uint32_t) -> Result<std::unique_ptr<SpeechSegmenter>> {
        return std::unique_ptr<SpeechSegmenter>(std::make_unique<ScriptedSegmenter>(script));
    };
    hooks.monitor_timing = {100ms, 100ms};
    return hooks;
}

std::vector<fs::path> RecordingFixture::meeting_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code overload, a root that does not exist yet gives an empty list instead of
    // an exception. Directory order is unspecified, so callers should not rely on it.
    for (const auto& entry : fs::directory_iterator(recordings_root(), ec))
        if (entry.is_directory()) out.push_back(entry.path());
    return out;
}

}  // namespace tavelo::recording::recording_test
