#include "speech_pipeline/speech_segmenter.h"

#include "onnx/ort_api.h"
#include "speech_pipeline/vad/continuous_vad_processor.h"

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

Result<std::unique_ptr<SpeechSegmenter>> create_vad_segmenter(std::uint32_t sample_rate,
                                                              std::uint32_t redemption_ms) {
    auto processor = vad::ContinuousVadProcessor::create(sample_rate, redemption_ms);
    if (!processor) return std::move(processor).take_error();
    return std::unique_ptr<SpeechSegmenter>(std::make_unique<VadSegmenter>(std::move(processor).value()));
}

}  // namespace tavelo::speech_pipeline
