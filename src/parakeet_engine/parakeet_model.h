#pragma once

#include "onnx/session.h"
#include "parakeet_engine/decoded_text.h"
#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::parakeet_engine {

struct TimestampedResult {
    std::string text;
    std::vector<float> timestamps;  // per token: its encoder frame × 0.08 s
    std::vector<std::string> tokens;
};

// The model's error texts; the runtime's or the file system's cause goes to the log.
namespace model_error {
inline constexpr const char* kOrt = "ORT error";
inline constexpr const char* kIo = "I/O error";
inline constexpr const char* kShape = "Array shape error";
}  // namespace model_error

// One loaded Parakeet TDT model: preprocessor, encoder and decoder-joint sessions and the vocabulary.
// Not shared while it runs: the engine gives one caller at a time exclusive access.
class ParakeetModel {
public:
    // The folder's sessions ("encoder-model", "decoder_joint-model" as int8 when asked and present,
    // "nemo128" always full precision) and "vocab.txt". Sequential execution whatever the model's size: the
    // graphs are single paths, so parallel mode only hands every small decoder-joint run between threads.
    static util::Result<std::unique_ptr<ParakeetModel>> create(
        const std::filesystem::path& folder, bool quantized,
        onnx::ExecutionMode mode = onnx::ExecutionMode::Sequential);
    ~ParakeetModel();
    ParakeetModel(const ParakeetModel&) = delete;
    ParakeetModel& operator=(const ParakeetModel&) = delete;

    // 16 kHz mono samples to text with per-token times.
    util::Result<TimestampedResult> transcribe_samples(const std::vector<float>& samples);
    // Greedy decode of a batch [batch, samples_per_item]; one result per item, in order.
    util::Result<std::vector<TimestampedResult>> recognize_batch(const std::vector<float>& waveforms,
                                                                 std::size_t batch,
                                                                 const std::vector<std::int64_t>& lengths);

    std::size_t vocab_size() const { return vocab_.tokens.size(); }
    std::int32_t blank_idx() const { return vocab_.blank_idx; }

private:
    struct DecoderState {
        onnx::Tensor first;
        onnx::Tensor second;
    };
    struct EncoderFrames {
        std::vector<float> values;  // [batch, width, frames] as the encoder returns them
        std::size_t width = 0;
        std::size_t frames = 0;
        std::vector<std::int64_t> lengths;
    };
    struct StepOutput {
        std::vector<float> logits;
        DecoderState states;
    };
    // The decoder-joint's frame, target and length inputs, made once and refilled at every step.
    struct StepInputs {
        onnx::Tensor frame;
        onnx::Tensor target;
        onnx::Tensor length;
        std::size_t width = 0;
    };

    ParakeetModel(Vocabulary vocab, onnx::Session preprocessor, onnx::Session decoder_joint,
                  onnx::Session encoder);

    static util::Result<onnx::Session> init_session(const std::filesystem::path& folder,
                                                    const std::string& stem, bool quantized,
                                                    onnx::ExecutionMode mode);
    util::Result<std::pair<onnx::Tensor, onnx::Tensor>> preprocess(const onnx::Tensor& waveforms,
                                                                   const onnx::Tensor& lengths);
    util::Result<EncoderFrames> encode(const onnx::Tensor& features, const onnx::Tensor& lengths);
    util::Result<DecoderState> create_decoder_state() const;
    util::Result<StepOutput> decode_step(const std::vector<std::int32_t>& tokens,
                                         const std::vector<float>& frame, const DecoderState& states);
    TimestampedResult finish(const std::vector<std::int32_t>& tokens,
                             const std::vector<std::size_t>& frames) const;

    // Declared in reverse of the order they are released in.
    Vocabulary vocab_;
    onnx::Session preprocessor_;
    onnx::Session decoder_joint_;
    onnx::Session encoder_;
    std::optional<StepInputs> step_inputs_;
};

}  // namespace tavelo::parakeet_engine
