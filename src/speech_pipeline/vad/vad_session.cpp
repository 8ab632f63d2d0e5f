/*
 * Finds speech in a stream of samples by running a recurrent model over 30 ms windows and turning
 * its probabilities into start and end transitions. A window above the speech threshold opens a
 * candidate, enough further windows confirm it, and a long silence or the length limit ends the
 * segment. Positions count samples from the session's first one; retained_offset_ is the position
 * of the buffer's front, so a position minus it is a buffer index. The model state passes from
 * window to window, so windows must run in order.
 */
#include "speech_pipeline/vad/vad_session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "core/logging/log.h"
#include "tavelo/embedded/silero_vad_model.h"

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::speech_pipeline::vad {
namespace {

constexpr std::string_view kLogTarget = "app_lib::audio::vad";

constexpr std::array<int64_t, 3> kStateShape{2, 1, 64};
constexpr std::size_t kStateElements = 2 * 1 * 64;
constexpr uint64_t kWindowMs = 30;
// Silence is trimmed in steps of this much audio beyond the pre-roll, so the
// front of the buffer is not moved on every window.
constexpr uint64_t kIdleTrimSlackMs = 1000;
// The model gains nothing from more threads: four cost four times the CPU for the
// same wall time per window.
constexpr int kIntraOpThreads = 1;
// A segment that reaches its longest length is cut at the quietest window of this much of its end.
constexpr uint64_t kCutSearchMs = 5000;

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Rounding keeps durations exact for whole windows: 480 samples at 16 kHz give 30000000 ns, where
// plain truncation could lose one to binary fractions.
nanoseconds samples_to_duration(uint64_t samples, uint64_t rate) {
    double seconds = static_cast<double>(samples) / static_cast<double>(rate);
    return nanoseconds(std::llround(seconds * 1e9));
}

uint64_t whole_ms(nanoseconds d) {
    return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(d).count());
}

bool is_whole_ms(nanoseconds d) { return d.count() % 1'000'000 == 0; }

Result<void> check_limits(const VadSettings& s) {
    const nanoseconds window = milliseconds(kWindowMs);
    if (s.pre_roll.count() < 0 || s.post_roll.count() < 0 || s.min_speech.count() < 0)
        return make_error("Invalid VAD settings: durations must not be negative");
    // Positions are later computed as milliseconds times samples per millisecond, so a fraction
    // would be lost in whole_ms.
    if (!is_whole_ms(s.pre_roll) || !is_whole_ms(s.post_roll) || !is_whole_ms(s.redemption) ||
        !is_whole_ms(s.min_speech))
        return make_error("Invalid VAD settings: durations must be whole milliseconds");
    if (s.redemption < window) return make_error("Invalid VAD settings: redemption must be at least 30ms");
    // An end is found once silence exceeds the redemption, so a post-roll within it cannot reach
    // past the audio already processed.
    if (s.pre_roll > s.redemption || s.post_roll > s.redemption)
        return make_error("Invalid VAD settings: pre_roll and post_roll must not exceed redemption");
    // Zero turns the limit off. The cut needs two windows, because it looks for a place at least
    // one window after the segment's start.
    if (s.max_segment.count() != 0 && (!is_whole_ms(s.max_segment) || s.max_segment < 2 * window))
        return make_error(
            "Invalid VAD settings: max_segment must be 0 or whole milliseconds of at least 60ms");
    return ok_result();
}

// Copies an output state into a fresh [2, 1, 64] tensor.
Result<onnx::Tensor> reshape_state(onnx::Tensor& output, const char* name) {
    auto data = std::as_const(output).data<float>();
    if (!data) return make_error(std::string("Shape mismatch for ") + name + ": " + data.error());
    if (data->size() != kStateElements)
        return make_error(std::string("Shape mismatch for ") + name + ": cannot reshape " +
                          std::to_string(data->size()) + " elements to [2, 1, 64]");
    return onnx::Tensor::from_data<float>(kStateShape, *data);
}

}  // namespace

std::span<const unsigned char> builtin_silero_model() {
    return {embedded::silero_vad_model, embedded::silero_vad_model_size};
}

VadSession::VadSession(onnx::Session session, onnx::Tensor rate, onnx::Tensor window, onnx::Tensor h,
                       onnx::Tensor c, const VadSettings& settings)
    : session_(std::move(session)), settings_(settings), rate_tensor_(std::move(rate)),
      window_tensor_(std::move(window)), state_h_(std::move(h)), state_c_(std::move(c)),
      window_samples_(settings.sample_rate * kWindowMs / 1000), samples_per_ms_(settings.sample_rate / 1000) {
}

Result<VadSession> VadSession::create(const VadSettings& settings) {
    return new_from_bytes(builtin_silero_model(), settings);
}

Result<VadSession> VadSession::new_from_bytes(std::span<const unsigned char> model,
                                              const VadSettings& settings) {
    // Both rates have a whole number of samples per millisecond, 8 and 16, which the conversions
    // between positions and times rely on.
    if (settings.sample_rate != 8000 && settings.sample_rate != 16000)
        return make_error("Unsupported sample rate, use 8000 or 16000!");
    if (auto r = check_limits(settings); !r) return std::move(r).take_error();

    auto options = onnx::SessionOptions::create();
    if (!options) return std::move(options).take_error();
    if (auto r = options->set_graph_optimization(onnx::GraphOptimization::All); !r)
        return std::move(r).take_error();
    if (auto r = options->set_intra_op_threads(kIntraOpThreads); !r) return std::move(r).take_error();
    auto session = onnx::Session::from_memory(model, *options);
    if (!session) return std::move(session).take_error();

    const int64_t rate_value = static_cast<int64_t>(settings.sample_rate);
    const std::array<int64_t, 1> rate_shape{1};
    auto rate = onnx::Tensor::from_data<int64_t>(rate_shape, std::span<const int64_t>(&rate_value, 1));
    if (!rate) return std::move(rate).take_error();
    const std::array<int64_t, 2> window_shape{1,
                                              static_cast<int64_t>(settings.sample_rate * kWindowMs / 1000)};
    auto window = onnx::Tensor::create(onnx::ElementType::Float, window_shape);
    if (!window) return std::move(window).take_error();
    auto h = onnx::Tensor::create(onnx::ElementType::Float, kStateShape);
    if (!h) return std::move(h).take_error();
    auto c = onnx::Tensor::create(onnx::ElementType::Float, kStateShape);
    if (!c) return std::move(c).take_error();

    VadSession vad(std::move(*session), std::move(*rate), std::move(*window), std::move(*h), std::move(*c),
                   settings);
    vad.warm_up();
    return vad;
}

void VadSession::warm_up() {
    // The runtime's first run of a session sets up its buffers and costs many later runs; made here, it
    // does not delay the first speech after a start. A failure is reported by the first real window.
    const std::vector<float> silence(window_samples_, 0.0f);
    (void)forward(silence);
    // The trial run has moved the state on, so it is set to zeros; the first real window must not
    // depend on the trial.
    for (onnx::Tensor* state : {&state_h_, &state_c_}) {
        if (auto values = state->data<float>()) std::fill(values->begin(), values->end(), 0.0f);
    }
}

Result<float> VadSession::forward(std::span<const float> window) {
    auto input = window_tensor_.data<float>();
    if (!input) return std::move(input).take_error();
    // The input tensor is reused for every window, and the copy has no bounds check: the window
    // must be exactly window_samples_ long.
    std::copy(window.begin(), window.end(), input->begin());

    const std::array<onnx::NamedInput, 4> inputs{{
        {"input", &window_tensor_},
        {"sr", &rate_tensor_},
        {"h", &state_h_},
        {"c", &state_c_},
    }};
    auto outputs = session_.run(inputs);
    if (!outputs) return std::move(outputs).take_error();

    auto output = outputs->take("output");
    auto hn = outputs->take("hn");
    auto cn = outputs->take("cn");
    if (!output) return make_error("Model output 'output' is missing");
    if (!hn) return make_error("Model output 'hn' is missing");
    if (!cn) return make_error("Model output 'cn' is missing");

    auto probability = std::as_const(*output).data<float>();
    if (!probability) return std::move(probability).take_error();
    if (probability->empty()) return make_error("Model output 'output' is empty");
    auto new_h = reshape_state(*hn, "h_tensor");
    if (!new_h) return std::move(new_h).take_error();
    auto new_c = reshape_state(*cn, "c_tensor");
    if (!new_c) return std::move(new_c).take_error();

    // Only a run that succeeded entirely moves the state on, so a failed window can run again.
    state_h_ = std::move(*new_h);
    state_c_ = std::move(*new_c);
    return (*probability)[0];
}

// Samples may come in any number: 1000 at 16 kHz run two windows, and the other 40 stay retained
// for the next call.
Result<std::vector<VadTransition>> VadSession::process(std::span<const float> samples) {
    retained_audio_.insert(retained_audio_.end(), samples.begin(), samples.end());

    // Transitions found before an earlier call failed come first, which keeps the order of time.
    std::vector<VadTransition> result = std::move(undelivered_);
    undelivered_.clear();

    const uint64_t w = window_samples_;
    const nanoseconds window_duration = samples_to_duration(w, settings_.sample_rate);
    // No trim goes past consumed_samples_, so the unsigned subtractions here cannot wrap.
    while (retained_offset_ + retained_audio_.size() - consumed_samples_ >= w) {
        const auto window =
            std::span<const float>(retained_audio_).subspan(consumed_samples_ - retained_offset_, w);
        auto p_result = forward(window);
        // consumed_samples_ and the model state are unchanged at this point, so the next call runs
        // this same window again.
        if (!p_result) {
            undelivered_ = std::move(result);
            return std::move(p_result).take_error();
        }
        const float p = *p_result;

        // Any window at or above the silence threshold starts the count afresh: with 480-sample
        // windows and a threshold of 0.35, probabilities of 0.2, 0.1 and 0.4 give 480, 960 and 0.
        silent_samples_ = p < settings_.silence_threshold ? silent_samples_ + w : 0;
        LOG_TRACE("performed silero inference vad_likelihood={} samples={} silent_samples={}", p, w,
                  silent_samples_);
        const nanoseconds silence = current_silence_duration();

        bool idle_window = false;
        if (!candidate_duration_) {
            if (p > settings_.speech_threshold) {
                const nanoseconds processed = processed_duration();
                // processed ends where this window begins. With a pre-roll of 300 ms, a window at
                // 1500 ms gives a start of 1200 ms, while one at 240 ms gives 0 instead of a
                // negative time.
                candidate_start_ms_ =
                    processed > settings_.pre_roll ? whole_ms(processed - settings_.pre_roll) : 0;
                candidate_duration_ = nanoseconds(0);
                speech_confirmed_ = false;
            } else {
                idle_window = true;
            }
        } else {
            *candidate_duration_ += window_duration;
            bool end_test = false;
            if (!speech_confirmed_) {
                // The opening window counts as zero, so with a minimum of 250 ms speech is
                // confirmed by the ninth window after it, at 270 ms. The start reported then is
                // the earlier, padded one.
                if (*candidate_duration_ > settings_.min_speech) {
                    speech_confirmed_ = true;
                    speech_start_ms_ = candidate_start_ms_;
                    result.emplace_back(SpeechStarted{candidate_start_ms_});
                    end_test = p < settings_.silence_threshold;
                } else if (p < settings_.silence_threshold) {
                    // A single window below the silence threshold drops an unconfirmed candidate,
                    // without any transition; a value between the thresholds keeps it open.
                    candidate_duration_.reset();
                }
            } else {
                end_test = p < settings_.silence_threshold;
            }
            if (end_test && silence > settings_.redemption) {
                // The end is where the silence began. With 144000 samples processed at 16 kHz and
                // the last 6720 of them silent, end is 8580 ms, and a post-roll of 400 ms makes
                // end_ms 8980.
                const uint64_t end = (consumed_samples_ + w - silent_samples_) / samples_per_ms_;
                const uint64_t end_ms = end + whole_ms(settings_.post_roll);
                // Within the settings' limits this range always lies in the retained audio.
                auto speech = get_speech(candidate_start_ms_, end_ms);
                if (!speech) {
                    undelivered_ = std::move(result);
                    return std::move(speech).take_error();
                }
                // The samples are copied out before the trim, because speech is a view into the
                // buffer that the trim moves.
                SpeechEnded ended{candidate_start_ms_, end_ms,
                                  std::vector<float>(speech->begin(), speech->end())};
                // The post-roll stays retained so that a following pre-roll can reach it.
                trim_front(end * samples_per_ms_ + 1);
                speech_start_ms_.reset();
                candidate_duration_.reset();
                result.emplace_back(std::move(ended));
            } else if (speech_confirmed_ && segment_reached_limit(consumed_samples_ + w)) {
                if (auto cut = cut_long_speech(consumed_samples_ + w, result); !cut) {
                    undelivered_ = std::move(result);
                    return std::move(cut).take_error();
                }
            }
        }

        // Advanced only now: the tests above take consumed_samples_ + w as the end of this window,
        // and the idle trim needs the new value.
        consumed_samples_ += w;
        if (idle_window) trim_while_idle();
    }
    return result;
}

bool VadSession::segment_reached_limit(uint64_t processed_end) const {
    if (settings_.max_segment.count() == 0) return false;
    const uint64_t limit = whole_ms(settings_.max_segment) * samples_per_ms_;
    // The length includes the pre-roll. With a limit of 30000 ms and a start at 1200 ms, the cut
    // comes when 31200 ms have been processed.
    return processed_end - candidate_start_ms_ * samples_per_ms_ >= limit;
}

// Speech without a pause long enough to end it: the segment so far is closed at the start of the quietest
// window of its last seconds (windows counted from the segment's start), and the next segment begins at
// that very sample, so the two hold every sample once. The latest of equally quiet windows wins.
Result<void> VadSession::cut_long_speech(uint64_t processed_end, std::vector<VadTransition>& result) {
    const uint64_t w = window_samples_;
    const uint64_t start = candidate_start_ms_ * samples_per_ms_;
    const uint64_t search = kCutSearchMs * samples_per_ms_;
    const uint64_t windows = (processed_end - start) / w;
    // This default, the last window's start, stands when no energy compares as smaller than
    // infinity, as with NaN samples.
    uint64_t cut = start + (windows - 1) * w;
    double least = std::numeric_limits<double>::infinity();
    // Stopping at 1 keeps the cut at least one window after the start, so the closed segment is
    // never empty.
    for (uint64_t k = windows - 1; k >= 1; --k) {
        const uint64_t from = start + k * w;
        // For a segment of 480000 samples at 16 kHz the search covers 80000, so k runs from 999
        // down to 834 and the break comes at 833.
        if (from + search < processed_end) break;
        const auto frame = std::span<const float>(retained_audio_).subspan(from - retained_offset_, w);
        double energy = 0.0;
        for (float sample : frame) energy += double(sample) * sample;
        if (energy < least) {
            least = energy;
            cut = from;
        }
    }
    // The division is exact: the start and the window are both whole milliseconds.
    const uint64_t cut_ms = cut / samples_per_ms_;
    auto speech = get_speech(candidate_start_ms_, cut_ms);
    if (!speech) return std::move(speech).take_error();
    LOG_INFO("VAD: speech without a pause cut at {}ms, {}ms after its segment's start", cut_ms,
             cut_ms - candidate_start_ms_);
    result.emplace_back(
        SpeechEnded{candidate_start_ms_, cut_ms, std::vector<float>(speech->begin(), speech->end())});
    result.emplace_back(SpeechStarted{cut_ms});
    trim_front(cut);
    candidate_start_ms_ = cut_ms;
    speech_start_ms_ = cut_ms;
    return ok_result();
}

void VadSession::trim_front(uint64_t first_kept_position) {
    if (first_kept_position <= retained_offset_) return;
    const uint64_t count = std::min<uint64_t>(first_kept_position - retained_offset_, retained_audio_.size());
    // The offset grows by exactly the number erased, so positions keep their meaning after a trim;
    // spans taken from the buffer earlier do not stay valid.
    retained_audio_.erase(retained_audio_.begin(),
                          retained_audio_.begin() + static_cast<std::ptrdiff_t>(count));
    retained_offset_ += count;
    // A long utterance leaves a large allocation behind; give it back once it is mostly unused.
    if (retained_audio_.capacity() > 4 * retained_audio_.size() + settings_.sample_rate * 10)
        retained_audio_.shrink_to_fit();
}

void VadSession::trim_while_idle() {
    // While no candidate is open, a future utterance can reach back no further
    // than its pre-roll before the next window.
    const uint64_t pre_roll_samples = whole_ms(settings_.pre_roll) * samples_per_ms_;
    // Without this return the unsigned subtraction would wrap near the start of a session.
    if (consumed_samples_ < pre_roll_samples) return;
    const uint64_t keep_from = consumed_samples_ - pre_roll_samples;
    // With a pre-roll of 300 ms at 16 kHz, the first trim of a silent session comes at 21120
    // samples consumed, when keep_from is 16320 and passes the slack of 16000.
    if (keep_from >= retained_offset_ + kIdleTrimSlackMs * samples_per_ms_) trim_front(keep_from);
}

// Returns a view, valid until the buffer next changes. Without end_ms it runs to the end of the
// buffer. A start equal to that end gives an empty span; an end before the start is an error.
Result<std::span<const float>> VadSession::get_speech(uint64_t start_ms,
                                                      std::optional<uint64_t> end_ms) const {
    const uint64_t retained_end = retained_offset_ + retained_audio_.size();
    const uint64_t from = start_ms * samples_per_ms_;
    if (from < retained_offset_ || from > retained_end)
        return make_error("Duration " + std::to_string(start_ms) + "ms is outside of session audio range");
    uint64_t to = retained_end;
    if (end_ms) {
        to = *end_ms * samples_per_ms_;
        if (to < from || to > retained_end)
            return make_error("Duration " + std::to_string(*end_ms) + "ms is outside of session audio range");
    }
    return std::span<const float>(retained_audio_).subspan(from - retained_offset_, to - from);
}

nanoseconds VadSession::processed_duration() const {
    return samples_to_duration(consumed_samples_, settings_.sample_rate);
}

nanoseconds VadSession::current_silence_duration() const {
    return samples_to_duration(silent_samples_, settings_.sample_rate);
}

}  // namespace tavelo::speech_pipeline::vad
