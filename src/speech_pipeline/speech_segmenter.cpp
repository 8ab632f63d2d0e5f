/*
 * Adapts ContinuousVadProcessor to the SpeechSegmenter interface and reports whether the inference
 * runtime has loaded. The adapter adds no state: both calls go straight to the processor it owns.
 * The state query reads the recorded load outcome and, while there is none, starts one background
 * load and answers at once.
 */
#include "speech_pipeline/speech_segmenter.h"

#include "onnx/ort_api.h"
#include "speech_pipeline/vad/continuous_vad_processor.h"
#include "util/own_thread.h"

#include <mutex>

using tavelo::util::Result;

namespace tavelo::speech_pipeline {
namespace {

class VadSegmenter final : public SpeechSegmenter {
public:
    explicit VadSegmenter(vad::ContinuousVadProcessor processor) : processor_(std::move(processor)) {}
    Result<std::vector<vad::SpeechSegment>> process_audio(std::span<const float> samples) override {
        return processor_.process_audio(samples);
    }
    Result<std::vector<vad::SpeechSegment>> flush() override { return processor_.flush(); }

private:
    vad::ContinuousVadProcessor processor_;
};

}  // namespace

Result<void> voice_detector_ready() { return onnx::load_ort(); }

VoiceDetectorState voice_detector_state() {
    if (auto loaded = onnx::ort_load_outcome())
        return *loaded ? VoiceDetectorState::Ready : VoiceDetectorState::Unavailable;
    // Callers that poll during the load pass here repeatedly; the once_flag lets just one of them
    // start the thread, and the rest go straight to Loading.
    static std::once_flag started;
    std::call_once(started, [] {
        // Ends with the load; nothing waits for it, and the process may end while it runs.
        util::start_thread("ort-load", [] { (void)onnx::load_ort(); }).detach();
    });
    return VoiceDetectorState::Loading;
}

Result<std::unique_ptr<SpeechSegmenter>> create_vad_segmenter(std::uint32_t sample_rate,
                                                              std::uint32_t redemption_ms) {
    auto processor = vad::ContinuousVadProcessor::create(sample_rate, redemption_ms);
    if (!processor) return std::move(processor).take_error();
    return std::unique_ptr<SpeechSegmenter>(std::make_unique<VadSegmenter>(std::move(processor).value()));
}

}  // namespace tavelo::speech_pipeline
