#include "audio/platform/pulse_platform.h"

#include "audio/frames_duration.h"
#include "audio/platform/notification_hub.h"
#include "audio/platform/pulse_connection.h"
#include "audio/platform/reply_moment.h"
#include "audio/platform/reply_timing.h"
#include "core/logging/log.h"

#include <fmt/format.h>

#include <unistd.h>
#include <atomic>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::platform";
constexpr std::chrono::milliseconds kStreamOpenTimeout{5000};
// Blocks wait this long for a timing to trust (the stream's first, the one after a refused count, the first
// after a gap, or those that agree with a reply off the line): far more than a reply takes.
constexpr std::chrono::microseconds kMaxUntimed{500'000};
// A stream read this far behind is reading what the server kept: far more than a busy machine's delays.
constexpr std::chrono::seconds kBacklog{2};
// What may be on its way to the program besides what the server's queue and the program's own hold.
constexpr std::chrono::milliseconds kInFlight{250};
// No block for this long: the program (or the server) stood still. Far more than a busy machine's delays,
// far less than a server keeps.
constexpr std::chrono::seconds kStoodStill{1};
// The stream asks for its timing itself, so that it knows when each request went out: soon after it opens,
// then less often, as the library's own updates do, up to this often.
constexpr std::chrono::milliseconds kFirstAsk{10};
constexpr std::chrono::milliseconds kAskEvery{250};
// A request unanswered this long is asked again beside it: far more than a busy server takes.
constexpr std::chrono::seconds kUnanswered{2};

double ms_of(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct PaNode {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::optional<std::string> description;
    pa_sample_spec spec{};
    bool running = false;
    bool muted = false;
    bool suspended = false;
    std::string bus, api, form_factor, device_class;
    std::uint32_t monitor_of_sink = PA_INVALID_INDEX;  // sources only
    std::string monitor_source_name;                   // sinks only
};

struct PaClientStream {
    std::int32_t pid = 0;
    std::string app_name;
    bool corked = false;
    std::uint32_t device_index = PA_INVALID_INDEX;
};

struct Snapshot {
    std::vector<PaNode> sinks, sources;
    std::string default_sink, default_source;
    std::vector<PaClientStream> sink_inputs, source_outputs;
};

// A device as listed, with what a capture needs to find it again.
struct ResolvedDevice {
    DeviceInfo info;
    const PaNode* source = nullptr;
    const PaNode* sink = nullptr;
};

std::string prop(const pa_proplist* props, const char* key) {
    const char* value = props ? pa_proplist_gets(props, key) : nullptr;
    return value ? value : "";
}

SampleFormat to_format(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8: return SampleFormat::U8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return SampleFormat::I16;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE: return SampleFormat::I32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
        default: return SampleFormat::Other;
    }
}

StreamConfig to_config(const pa_sample_spec& spec) {
    return {spec.rate, static_cast<std::uint16_t>(spec.channels), to_format(spec.format)};
}

TransportType to_transport(const PaNode& node) {
    if (node.api == "bluez" || node.api == "bluez5" || node.bus == "bluetooth")
        return TransportType::Bluetooth;
    if (node.bus == "usb") return TransportType::Usb;
    if (node.form_factor == "internal" || node.bus == "pci") return TransportType::BuiltIn;
    if (node.device_class == "abstract" || node.device_class == "filter") return TransportType::Virtual;
    return TransportType::Other;
}

template <class Info>
PaNode node_from(const Info* info) {
    PaNode node;
    node.index = info->index;
    node.name = info->name ? info->name : "";
    if (info->description && *info->description) node.description = info->description;
    node.spec = info->sample_spec;
    node.muted = info->mute != 0 || pa_cvolume_max(&info->volume) == PA_VOLUME_MUTED;
    node.bus = prop(info->proplist, PA_PROP_DEVICE_BUS);
    node.api = prop(info->proplist, PA_PROP_DEVICE_API);
    node.form_factor = prop(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    node.device_class = prop(info->proplist, PA_PROP_DEVICE_CLASS);
    return node;
}

std::int32_t pid_of(const pa_proplist* props) {
    auto text = prop(props, PA_PROP_APPLICATION_PROCESS_ID);
    try {
        return text.empty() ? 0 : std::stoi(text);
    } catch (...) {
        return 0;
    }
}

Result<Snapshot> read_snapshot(PulseConnection& connection, bool with_clients,
                               std::chrono::milliseconds timeout) {
    if (connection.in_loop_thread()) return make_error("audio platform called from its own audio thread");
    Snapshot snapshot;
    PulseConnection::Locked lock(connection);
    auto server = connection.run_locked(
        [&](pa_context* c) {
            return pa_context_get_server_info(
                c,
                [](pa_context*, const pa_server_info* info, void* out) {
                    auto* s = static_cast<Snapshot*>(out);
                    if (!info) return;
                    s->default_sink = info->default_sink_name ? info->default_sink_name : "";
                    s->default_source = info->default_source_name ? info->default_source_name : "";
                },
                &snapshot);
        },
        timeout);
    if (!server) return std::move(server).take_error();
    auto sinks = connection.run_locked(
        [&](pa_context* c) {
            return pa_context_get_sink_info_list(
                c,
                [](pa_context*, const pa_sink_info* info, int eol, void* out) {
                    if (eol || !info) return;
                    auto node = node_from(info);
                    node.running = info->state == PA_SINK_RUNNING;
                    node.suspended = info->state == PA_SINK_SUSPENDED;
                    node.monitor_source_name = info->monitor_source_name ? info->monitor_source_name : "";
                    static_cast<Snapshot*>(out)->sinks.push_back(std::move(node));
                },
                &snapshot);
        },
        timeout);
    if (!sinks) return std::move(sinks).take_error();
    auto sources = connection.run_locked(
        [&](pa_context* c) {
            return pa_context_get_source_info_list(
                c,
                [](pa_context*, const pa_source_info* info, int eol, void* out) {
                    if (eol || !info) return;
                    auto node = node_from(info);
                    node.running = info->state == PA_SOURCE_RUNNING;
                    node.suspended = info->state == PA_SOURCE_SUSPENDED;
                    node.monitor_of_sink = info->monitor_of_sink;
                    static_cast<Snapshot*>(out)->sources.push_back(std::move(node));
                },
                &snapshot);
        },
        timeout);
    if (!sources) return std::move(sources).take_error();
    if (!with_clients) return snapshot;

    auto inputs = connection.run_locked(
        [&](pa_context* c) {
            return pa_context_get_sink_input_info_list(
                c,
                [](pa_context*, const pa_sink_input_info* info, int eol, void* out) {
                    if (eol || !info) return;
                    static_cast<Snapshot*>(out)->sink_inputs.push_back(
                        {pid_of(info->proplist), prop(info->proplist, PA_PROP_APPLICATION_NAME),
                         info->corked != 0, info->sink});
                },
                &snapshot);
        },
        timeout);
    if (!inputs) return std::move(inputs).take_error();
    auto outputs = connection.run_locked(
        [&](pa_context* c) {
            return pa_context_get_source_output_info_list(
                c,
                [](pa_context*, const pa_source_output_info* info, int eol, void* out) {
                    if (eol || !info) return;
                    static_cast<Snapshot*>(out)->source_outputs.push_back(
                        {pid_of(info->proplist), prop(info->proplist, PA_PROP_APPLICATION_NAME),
                         info->corked != 0, info->source});
                },
                &snapshot);
        },
        timeout);
    if (!outputs) return std::move(outputs).take_error();
    return snapshot;
}

std::vector<ResolvedDevice> build_devices(const Snapshot& snapshot) {
    std::vector<ResolvedDevice> devices;
    for (const auto& source : snapshot.sources) {
        if (source.monitor_of_sink != PA_INVALID_INDEX) continue;
        ResolvedDevice device;
        device.source = &source;
        device.info.uid = "in:" + source.name;
        device.info.name = source.description;
        device.info.has_input = true;
        device.info.transport = to_transport(source);
        device.info.input_config = to_config(source.spec);
        device.info.running = source.running;
        device.info.input_muted = source.muted;
        device.info.input_suspended = source.suspended;
        devices.push_back(std::move(device));
    }
    for (const auto& sink : snapshot.sinks) {
        ResolvedDevice* merged = nullptr;
        if (sink.description) {
            for (auto& device : devices) {
                if (!device.sink && device.info.name == sink.description) {
                    merged = &device;
                    break;
                }
            }
        }
        if (!merged) {
            devices.emplace_back();
            merged = &devices.back();
            merged->info.uid = "out:" + sink.name;
            merged->info.name = sink.description;
            merged->info.transport = to_transport(sink);
        }
        merged->sink = &sink;
        merged->info.has_output = true;
        merged->info.output_config = to_config(sink.spec);
        merged->info.running = merged->info.running || sink.running;
        merged->info.output_muted = sink.muted;
        merged->info.output_suspended = sink.suspended;
    }
    return devices;
}

std::optional<DeviceInfo> find_default(const Snapshot& snapshot, bool input) {
    const std::string& wanted = input ? snapshot.default_source : snapshot.default_sink;
    if (wanted.empty()) return std::nullopt;
    for (auto& device : build_devices(snapshot)) {
        const PaNode* node = input ? device.source : device.sink;
        if (node && node->name == wanted) return device.info;
    }
    return std::nullopt;
}

// One record stream. Callbacks run on the loop thread with the loop locked, so disconnecting with the
// lock held guarantees that none runs after the destructor.
class PulseCaptureStream : public CaptureStream {
public:
    PulseCaptureStream(std::shared_ptr<PulseConnection> connection, CaptureCallbacks callbacks,
                       std::string uid, std::string name, std::chrono::milliseconds timing_unheard_for)
        : connection_(std::move(connection)), callbacks_(std::move(callbacks)), uid_(std::move(uid)),
          name_(std::move(name)), timing_unheard_for_(timing_unheard_for) {}

    ~PulseCaptureStream() override { close(); }

    Result<void> open(const std::string& source_name, const pa_sample_spec& device_spec,
                      std::optional<std::uint16_t> channels, std::uint32_t fragment_ms,
                      const std::string& stream_name) {
        spec_.format = PA_SAMPLE_FLOAT32NE;
        spec_.rate = device_spec.rate;
        spec_.channels = channels ? static_cast<std::uint8_t>(*channels) : device_spec.channels;
        if (!pa_sample_spec_valid(&spec_)) return make_error("Unsupported stream configuration");
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);

        PulseConnection::Locked lock(*connection_);
        stream_ = pa_stream_new(connection_->context(), stream_name.c_str(), &spec_, &map);
        if (!stream_)
            return make_error(
                fmt::format("Failed to create the audio stream: {}", connection_->last_error_locked()));
        pa_stream_set_state_callback(stream_, &PulseCaptureStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::on_read, this);
        // Blocks wait for the stream's first timing (read_timed_blocks): the timing of a stream comes
        // in its own reply, and may come after its first samples.
        pa_stream_set_latency_update_callback(stream_, &PulseCaptureStream::on_timing, this);
        pa_stream_set_suspended_callback(stream_, &PulseCaptureStream::on_suspended, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize =
            static_cast<std::uint32_t>(pa_usec_to_bytes(pa_usec_t{fragment_ms} * PA_USEC_PER_MSEC, &spec_));
        // The server's timing replies, which the stream asks for itself from when it is ready, say when each
        // block was captured (ReplyTiming).
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // Blocks can come before the connection's wait returns: they are at the rate asked for until then.
        rate_hz_.store(spec_.rate);
        if (pa_stream_connect_record(stream_, source_name.c_str(), &attr, flags) < 0)
            return make_error(open_error(connection_->last_error_locked()));
        bool ready = connection_->wait_locked(
            [&] {
                auto state = pa_stream_get_state(stream_);
                return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
            },
            kStreamOpenTimeout);
        if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return make_error(open_error(connection_->last_error_locked()));
        const pa_sample_spec* actual = pa_stream_get_sample_spec(stream_);
        rate_hz_.store(actual->rate);
        opened_ = true;
        ask_for_timing(stream_);
        ask_timer_ = pa_context_rttime_new(connection_->context(), pa_rtclock_now() + usec_of(ask_every_),
                                           &PulseCaptureStream::on_ask_timer, this);
        return ok_result();
    }

    std::uint32_t sample_rate_hz() const override { return rate_hz_.load(); }
    std::uint16_t channels() const override { return spec_.channels; }
    const std::string& device_uid() const override { return uid_; }
    const std::string& device_name() const override { return name_; }

private:
    static std::string open_error(const std::string& cause) {
        return fmt::format("Failed to open the audio stream: the {} ({})", kDeviceGone, cause);
    }

    void close() {
        if (!stream_) return;
        PulseConnection::Locked lock(*connection_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        if (ask_timer_) {
            pa_threaded_mainloop_get_api(connection_->loop())->time_free(ask_timer_);
            ask_timer_ = nullptr;
        }
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    static void on_state(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
        auto state = pa_stream_get_state(stream);
        if (!self->opened_ || (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)) return;
        if (self->error_reported_) return;
        self->error_reported_ = true;
        if (self->callbacks_.on_error)
            self->callbacks_.on_error(
                make_error(ErrorKind::DeviceGone,
                           fmt::format("The audio {} ({})", kDeviceGone,
                                       pa_strerror(pa_context_errno(pa_stream_get_context(stream))))));
    }

    static void on_read(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        const auto now = std::chrono::steady_clock::now();
        if (!self->first_samples_at_) self->first_samples_at_ = now;
        const bool read_before = self->last_read_at_ != std::chrono::steady_clock::time_point{};
        if (read_before && now - self->last_read_at_ > kStoodStill && self->timing_) {
            // A server that lost audio meanwhile hands over what it took in since after what it kept, and
            // only a timing made from now on says where that goes. It keeps its queue's length, so a shorter
            // stall lost nothing and is no gap.
            if (self->could_have_lost(now - self->last_read_at_))
                self->timing_->resumes(now, self->frames_read_ + self->queue_frames_);
            self->ask_for_timing(stream);
        }
        self->last_read_at_ = now;
        // The server mends a refused count within a cycle or two: each block it sends asks again. Blocks
        // with no timing yet ask too, and those a departed reply holds back.
        if (self->refusing_ || self->departing_ || !self->timed_next() || !self->settled())
            self->ask_for_timing(stream);
        self->read_timed_blocks(stream);
    }

    // Whether the server can have dropped audio while the program stood still for `stood`: its queue was
    // full by then.
    bool could_have_lost(std::chrono::steady_clock::duration stood) const {
        const std::uint32_t rate = rate_hz_.load(std::memory_order_relaxed);
        const auto queued =
            static_cast<std::uint64_t>(std::max<std::int64_t>(timing_->last_queued_frames(), 0));
        return stood + frames_duration(queued, rate) + kInFlight >
               frames_duration(static_cast<std::uint64_t>(queue_frames_), rate);
    }

    static pa_usec_t usec_of(std::chrono::milliseconds ms) {
        return static_cast<pa_usec_t>(std::chrono::microseconds(ms).count());
    }

    // Each request's moment, so that each reply knows how long it can have taken: the server answers them
    // in turn. One at a time, unless one goes unanswered for long.
    void ask_for_timing(pa_stream* stream) {
        const auto now = std::chrono::steady_clock::now();
        if (!asked_at_.empty() && now - asked_at_.back() < kUnanswered) return;
        pa_operation* asked = pa_stream_update_timing_info(stream, nullptr, nullptr);
        if (!asked) return;
        pa_operation_unref(asked);
        asked_at_.push_back(now);
    }

    static void on_ask_timer(pa_mainloop_api*, pa_time_event* event, const timeval*, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        self->ask_for_timing(self->stream_);
        self->ask_every_ = std::min(self->ask_every_ * 2, kAskEvery);
        pa_context_rttime_restart(self->connection_->context(), event,
                                  pa_rtclock_now() + usec_of(self->ask_every_));
    }

    static void on_suspended(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        const bool suspended = pa_stream_is_suspended(stream) == 1;
        LOG_INFO("⏱️ {}: its source {}", self->name_, suspended ? "was suspended" : "resumed");
        if (suspended || !self->timing_) return;
        // The source took in nothing meanwhile: what comes now came after the gap, and only a timing made
        // from now on says where that goes.
        const std::size_t frame_bytes = pa_frame_size(&self->spec_);
        const auto unread = static_cast<std::int64_t>(pa_stream_readable_size(stream) / frame_bytes);
        self->timing_->resumes(std::chrono::steady_clock::now(), self->frames_read_ + unread);
        self->ask_for_timing(stream);
    }

    static void on_timing(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        // This reply answers the oldest request still open.
        std::optional<std::chrono::steady_clock::time_point> asked;
        if (!self->asked_at_.empty()) {
            asked = self->asked_at_.front();
            self->asked_at_.pop_front();
        }
        self->take_reply(stream, asked);
        self->read_timed_blocks(stream);
    }

    void take_reply(pa_stream* stream, std::optional<std::chrono::steady_clock::time_point> asked) {
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        if (!info || !asked || unheard()) return;
        const std::size_t frame_bytes = pa_frame_size(&spec_);
        if (!timing_) {
            // The server keeps at most its queue's length of the stream; what the program holds unread is
            // counted at each reply.
            const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
            const std::uint32_t rate = pa_stream_get_sample_spec(stream)->rate;
            const auto in_flight = static_cast<std::int64_t>(pa_usec_to_bytes(
                                       std::chrono::microseconds(kInFlight).count(), &spec_)) /
                                   static_cast<std::int64_t>(frame_bytes);
            queue_frames_ = static_cast<std::int64_t>((attr ? attr->maxlength : 0) / frame_bytes);
            timing_.emplace(rate, queue_frames_ + in_flight);
        }
        // The reply's moment on the steady clock: the server's stamp, as old as the wall clock says now. The
        // library's `transport_usec` is no way to it: it counts what it saw of the way, not the time the
        // reply then waited for the program on a busy machine.
        const auto now = std::chrono::steady_clock::now();
        const auto stamp =
            std::chrono::system_clock::time_point(std::chrono::seconds(info->timestamp.tv_sec) +
                                                  std::chrono::microseconds(info->timestamp.tv_usec));
        const auto moment = reply_moment(stamp, std::chrono::system_clock::now(), now, *asked);
        if (!moment) {
            if (!refusing_)
                LOG_INFO(
                    "⏱️ {}: the server's timing is stamped off the wall clock (set meanwhile): refused, "
                    "asked again",
                    name_);
            refusing_ = true;
            ask_for_timing(stream);
            return;
        }
        const auto frames_of = [&](std::int64_t bytes) {
            return bytes / static_cast<std::int64_t>(frame_bytes);
        };
        ReplyTiming::Reply reply;
        reply.write_index = frames_of(info->write_index);
        reply.read_index = frames_of(info->read_index);
        reply.indices_known = !info->read_index_corrupt && !info->write_index_corrupt;
        reply.at = *moment;
        reply.received = now;
        // A monitor's audio is heard once its output plays it, the output's latency after the server took it
        // (the library's own stream time counts it so); for other sources the server says 0.
        reply.source_latency = std::chrono::microseconds(static_cast<std::int64_t>(info->source_usec)) -
                               std::chrono::microseconds(static_cast<std::int64_t>(info->sink_usec));
        if (!first_reply_logged_) {
            first_reply_logged_ = true;
            LOG_INFO("⏱️ {}: first timing: source {:.1f} ms, output {:.1f} ms, {:.1f} ms old", name_,
                     double(info->source_usec) / 1000.0, double(info->sink_usec) / 1000.0,
                     ms_of(now - *moment));
        }
        const auto unread = frames_of(static_cast<std::int64_t>(pa_stream_readable_size(stream)));
        const auto verdict = timing_->add(reply, frames_read_, unread);
        const std::uint32_t rate = rate_hz_.load(std::memory_order_relaxed);
        if (verdict == ReplyTiming::Verdict::Overrun) {
            if (!refusing_)
                LOG_INFO(
                    "⏱️ {}: the server's timing claims {:.0f} ms queued, more than it keeps: what it "
                    "hands on from here waits for its next timing",
                    name_, ms_of(frames_duration(timing_->last_queued_frames(), rate)));
            refusing_ = true;
            ask_for_timing(stream);
            return;
        }
        if (verdict == ReplyTiming::Verdict::Future) {
            if (!refusing_)
                LOG_INFO("⏱️ {}: the server's timing puts audio after it came: refused, asked again", name_);
            refusing_ = true;
            ask_for_timing(stream);
            return;
        }
        if (verdict == ReplyTiming::Verdict::Departs) {
            if (!departing_)
                LOG_INFO(
                    "⏱️ {}: the server's timing is {:+.0f} ms off its line: its audio from there waits for "
                    "more replies to agree",
                    name_, ms_of(timing_->last_jump()));
            departing_ = true;
            ask_for_timing(stream);
            return;
        }
        if (verdict == ReplyTiming::Verdict::NewLine)
            LOG_INFO(
                "⏱️ {}: the server's timing moved {:+.0f} ms off its line{}: what it kept before stays "
                "where it was captured",
                name_, ms_of(timing_->last_jump()), refusing_ ? " after a refused count" : "");
        else if (departing_ && verdict == ReplyTiming::Verdict::Taken)
            LOG_INFO("⏱️ {}: the server's timing is back on its line", name_);
        if (verdict == ReplyTiming::Verdict::Taken || verdict == ReplyTiming::Verdict::NewLine) {
            refusing_ = false;
            departing_ = false;
        }
    }

    bool unheard() const {
        return timing_unheard_for_.count() > 0 &&
               (!first_samples_at_ ||
                std::chrono::steady_clock::now() < *first_samples_at_ + timing_unheard_for_);
    }

    bool timed_next() const { return timing_ && timing_->captured_at(frames_read_); }
    // Whether the stream's first line has come to rest: its first block waits for that.
    bool settled() const { return timing_ && timing_->settled(); }

    void read_timed_blocks(pa_stream* stream) {
        const std::uint16_t channels = spec_.channels;
        const std::size_t frame_bytes = sizeof(float) * channels;
        const std::uint32_t rate = rate_hz_.load(std::memory_order_relaxed);
        while (pa_stream_readable_size(stream) > 0) {
            const auto timed = timing_ ? timing_->captured_at(frames_read_) : std::nullopt;
            const std::size_t queued = pa_stream_readable_size(stream);
            // Untimed blocks wait for the timing, and the stream's first for a few replies, unless they are
            // this late in coming.
            const bool waits = !timed || (frames_read_ == 0 && !settled());
            if (waits && queued < pa_usec_to_bytes(kMaxUntimed.count(), &spec_)) return;
            // So do blocks the server may have taken in after a loss, for as long; then they stay on the line
            // of what it kept.
            if (!timed || !timing_->awaits_reply(frames_read_)) {
                awaiting_since_.reset();
            } else {
                const auto now = std::chrono::steady_clock::now();
                if (!awaiting_since_) awaiting_since_ = now;
                if (now - *awaiting_since_ < kMaxUntimed) return;
            }
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) return;
            if (bytes == 0) break;
            const std::size_t frames = bytes / frame_bytes;
            const auto now = std::chrono::steady_clock::now();
            // The newest of what waits came about now, so this block's first frame is at least all that
            // waits old: untimed blocks that waited for a timing are that much older than their block.
            const auto came = now - frames_duration(queued / frame_bytes, rate);
            if (timed) {
                const auto latency = now - *timed;
                if (!behind_ && latency > kBacklog)
                    LOG_INFO("⏱️ {} read {:.0f} ms behind: placed by the server's timing", name_,
                             ms_of(latency));
                if (behind_ && latency <= kBacklog)
                    LOG_INFO("⏱️ {} back at {:.0f} ms behind", name_, ms_of(latency));
                behind_ = latency > kBacklog;
                if (!behind_) usual_latency_ = latency;
                if (by_arrival_) LOG_INFO("⏱️ {}: placed by the server's timing again", name_);
                by_arrival_ = false;
            } else if (!by_arrival_) {
                by_arrival_ = true;
                LOG_INFO(
                    "⏱️ {}: no timing to trust for {:.0f} ms of audio: placed by arrival, {:.0f} ms "
                    "before it came",
                    name_, ms_of(frames_duration(queued / frame_bytes, rate)), ms_of(usual_latency_));
            }
            // With no timing to trust, a block counts as captured the stream's usual latency before it came.
            const auto captured_at = timed ? *timed : std::min(came, now - usual_latency_);
            if (delivers() && frames > 0) {
                if (data) {
                    callbacks_.on_data(static_cast<const float*>(data), frames, channels, rate, captured_at);
                } else {
                    // A hole is time the server had no samples for: it stays on the lane as silence, so
                    // what follows keeps its place.
                    LOG_DEBUG("⏱️ {}: a hole of {} frames, kept as silence", name_, frames);
                    silence_.assign(frames * channels, 0.0f);
                    callbacks_.on_data(silence_.data(), frames, channels, rate, captured_at);
                }
            }
            frames_read_ += static_cast<std::int64_t>(frames);
            pa_stream_drop(stream);
        }
    }

    bool delivers() const { return callbacks_.on_data && !error_reported_; }

    std::shared_ptr<PulseConnection> connection_;
    CaptureCallbacks callbacks_;
    std::string uid_, name_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_{};
    std::atomic<std::uint32_t> rate_hz_{0};
    bool opened_ = false;          // loop thread reads it with the lock held
    bool error_reported_ = false;  // loop thread only
    std::vector<float> silence_;   // loop thread only: a hole's samples
    // Loop thread only: when each frame was captured, by the server's replies.
    std::optional<ReplyTiming> timing_;
    std::int64_t frames_read_ = 0;
    std::int64_t queue_frames_ = 0;  // the server's queue of the stream, from its first timing on
    std::chrono::steady_clock::time_point last_read_at_{};  // when data came last
    // Since when blocks await the timing after the stream stood still.
    std::optional<std::chrono::steady_clock::time_point> awaiting_since_;
    std::deque<std::chrono::steady_clock::time_point> asked_at_;  // the timing requests not yet answered
    pa_time_event* ask_timer_ = nullptr;
    std::chrono::milliseconds ask_every_{kFirstAsk};
    bool refusing_ = false;            // the last reply that counted was refused
    bool departing_ = false;           // the last reply that counted departed from the line
    bool first_reply_logged_ = false;  // the first reply's latencies went to the log
    bool by_arrival_ = false;          // blocks are placed by arrival: no timing to trust
    bool behind_ = false;              // reading what the server kept
    std::chrono::steady_clock::duration usual_latency_{};  // when last read at most kBacklog behind
    std::optional<std::chrono::steady_clock::time_point> first_samples_at_;  // loop thread only
    std::chrono::milliseconds timing_unheard_for_;
};

}  // namespace

PulsePlatform::PulsePlatform() : PulsePlatform(Options{}) {}
PulsePlatform::PulsePlatform(Options options) : options_(options), hub_(NotificationHub::create()) {}

PulsePlatform::~PulsePlatform() {
    {
        std::lock_guard lock(mutex_);
        connection_.reset();
    }
    hub_->shutdown();
}

Result<std::shared_ptr<PulseConnection>> PulsePlatform::connection() {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->is_ready()) return connection_;
    // The server went away or was never there: try afresh; streams keep their old connection.
    server_lost_ = server_lost_ || connection_;
    connection_.reset();
    auto fresh = PulseConnection::connect(hub_, options_.connect_timeout);
    if (!fresh) {
        server_lost_ = true;
        return std::move(fresh).take_error();
    }
    connection_ = *fresh;
    // A server that came back made its devices before we could subscribe to it, so no event tells of
    // them: every device is new to us, and whoever waits for one (a lane whose device went with the
    // server) looks now instead of at its next check.
    if (std::exchange(server_lost_, false)) hub_->post(PlatformNotification::DeviceListChanged);
    return connection_;
}

Result<std::vector<DeviceInfo>> PulsePlatform::list_devices() {
    auto conn = connection();
    if (!conn) return std::move(conn).take_error();
    auto snapshot = read_snapshot(**conn, false, options_.operation_timeout);
    if (!snapshot) return std::move(snapshot).take_error();
    std::vector<DeviceInfo> out;
    for (auto& device : build_devices(*snapshot)) out.push_back(std::move(device.info));
    return out;
}

Result<std::optional<DeviceInfo>> PulsePlatform::default_input_device() {
    auto conn = connection();
    if (!conn) return std::move(conn).take_error();
    auto snapshot = read_snapshot(**conn, false, options_.operation_timeout);
    if (!snapshot) return std::move(snapshot).take_error();
    return find_default(*snapshot, true);
}

Result<std::optional<DeviceInfo>> PulsePlatform::default_output_device() {
    auto conn = connection();
    if (!conn) return std::move(conn).take_error();
    auto snapshot = read_snapshot(**conn, false, options_.operation_timeout);
    if (!snapshot) return std::move(snapshot).take_error();
    return find_default(*snapshot, false);
}

Result<std::vector<ProcessInfo>> PulsePlatform::list_processes() {
    auto conn = connection();
    if (!conn) return std::move(conn).take_error();
    auto snapshot = read_snapshot(**conn, true, options_.operation_timeout);
    if (!snapshot) return std::move(snapshot).take_error();
    const std::int32_t own_pid = static_cast<std::int32_t>(getpid());
    std::vector<ProcessInfo> processes;
    auto entry_for = [&](const PaClientStream& stream) -> ProcessInfo& {
        for (auto& p : processes)
            if (p.pid == stream.pid) return p;
        processes.push_back({stream.pid, stream.app_name, false, false, stream.pid == own_pid});
        return processes.back();
    };
    for (const auto& stream : snapshot->source_outputs) {
        // Streams without a process (a remap source's internal reader) belong to no client.
        if (stream.pid <= 0) continue;
        bool from_monitor = false;
        for (const auto& source : snapshot->sources)
            if (source.index == stream.device_index)
                from_monitor = source.monitor_of_sink != PA_INVALID_INDEX;
        auto& process = entry_for(stream);
        if (!stream.corked && !from_monitor) process.running_input = true;
    }
    for (const auto& stream : snapshot->sink_inputs) {
        if (stream.pid <= 0) continue;
        auto& process = entry_for(stream);
        if (!stream.corked) process.running_output = true;
    }
    return processes;
}

Result<std::unique_ptr<CaptureStream>> PulsePlatform::open_capture(const CaptureRequest& request,
                                                                   CaptureCallbacks callbacks) {
    auto conn = connection();
    if (!conn) return std::move(conn).take_error();
    auto snapshot = read_snapshot(**conn, false, options_.operation_timeout);
    if (!snapshot) return std::move(snapshot).take_error();
    auto devices = build_devices(*snapshot);

    const ResolvedDevice* device = nullptr;
    for (const auto& candidate : devices) {
        bool match = false;
        switch (request.source) {
            case CaptureRequest::Source::DeviceInput:
                match = candidate.info.uid == request.device_uid && candidate.source;
                break;
            case CaptureRequest::Source::DeviceOutputMonitor:
                match = candidate.info.uid == request.device_uid && candidate.sink;
                break;
            case CaptureRequest::Source::DefaultOutputMonitor:
                match = candidate.sink && candidate.sink->name == snapshot->default_sink;
                break;
        }
        if (match) {
            device = &candidate;
            break;
        }
    }
    if (!device) {
        if (request.source == CaptureRequest::Source::DefaultOutputMonitor)
            return make_error("No default output device found");
        return make_error(fmt::format("The audio {}", kDeviceGone));
    }
    const bool input = request.source == CaptureRequest::Source::DeviceInput;
    const PaNode& node = input ? *device->source : *device->sink;
    const std::string& source_name = input ? node.name : node.monitor_source_name;

    auto stream =
        std::make_unique<PulseCaptureStream>(*conn, std::move(callbacks), device->info.uid,
                                             device->info.name.value_or(""), options_.timing_unheard_for);
    auto opened =
        stream->open(source_name, node.spec, request.channels, request.fragment_ms, request.stream_name);
    if (!opened) return std::move(opened).take_error();
    LOG_DEBUG("Opened capture of {} at {} Hz, {} channel(s)", source_name, stream->sample_rate_hz(),
              stream->channels());
    return std::unique_ptr<CaptureStream>(std::move(stream));
}

std::unique_ptr<Subscription> PulsePlatform::subscribe(Listener listener) {
    // Connect now so that notifications flow; without a server they start after the next connection.
    (void)connection();
    return hub_->subscribe(std::move(listener));
}

}  // namespace tavelo::audio
