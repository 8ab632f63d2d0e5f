/*
 * Turns 16 kHz mono samples into text with per-token times through three ONNX sessions and a
 * greedy decoding loop. The sessions and the vocabulary are loaded together, and a model object
 * exists only when all of them succeed. A transcription runs as a batch of one: preprocessor and
 * encoder run once for the whole batch, then the decoder-joint runs step by step for each item,
 * fed with the last token and the states kept from it. The step tensors are shared between runs,
 * so two transcriptions on one model must not overlap.
 */
#include "parakeet_engine/parakeet_model.h"

#include "core/logging/log.h"
#include "util/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using tavelo::util::Error;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::parakeet_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::parakeet_engine::model";
// Turns an encoder frame index into a time: frame 25 starts at 25 × 0.08 = 2 seconds.
constexpr float kSecondsPerFrame = 0.08f;
// Bounds the decoding loop: a frame on which the decoder keeps choosing tokens instead of blank
// would otherwise hold it forever.
constexpr int kMaxEmissionsPerFrame = 10;

// The runtime's own words follow the model's text, so the page and the log say the same; a runtime that
// cannot be loaded keeps its own text and kind, since no file of the model is at fault.
Error ort_error(Error cause) {
    LOG_ERROR("ORT error: {}", cause.message);
    if (cause.kind == util::ErrorKind::RuntimeUnavailable) return cause;
    return make_error(cause.kind, fmt::format("{}: {}", model_error::kOrt, cause.message));
}
Error io_error(const std::string& cause, util::ErrorKind kind = util::ErrorKind::Other) {
    LOG_ERROR("I/O error: {}", cause);
    return make_error(kind, fmt::format("{}: {}", model_error::kIo, cause));
}
// A vocabulary that is there but does not read as one.
Error vocabulary_error(const std::string& cause) { return io_error(cause, util::ErrorKind::InvalidFile); }
// The caller gets just the fixed text; the detail in cause goes to the log alone, unlike the two
// helpers above, which put it in the message as well.
Error shape_error(const std::string& cause) {
    LOG_ERROR("Array shape error: {}", cause);
    return make_error(model_error::kShape);
}
Error output_not_found(std::string_view name) {
    return make_error(fmt::format("Model output not found: {}", name));
}

// Used for the log of a session's inputs: a float input of shape {2, 1, 640} reads "float32[2, 1,
// 640]".
std::string type_text(const onnx::TensorSpec& spec) {
    std::string_view type = "other";
    switch (spec.type) {
        case onnx::ElementType::Float: type = "float32"; break;
        case onnx::ElementType::Int64: type = "int64"; break;
        case onnx::ElementType::Int32: type = "int32"; break;
        case onnx::ElementType::Other: break;
    }
    return fmt::format("{}[{}]", type, fmt::join(spec.shape, ", "));
}

// Moves a named output out of the run's results, so the caller owns it. A name the graph did not
// return becomes an error here, which lets callers use the tensor without a further check.
Result<onnx::Tensor> take_output(onnx::RunOutputs& outputs, std::string_view name) {
    auto tensor = outputs.take(name);
    if (!tensor) return output_not_found(name);
    return std::move(*tensor);
}

// The vector owns its values, so they outlive the tensor; encode relies on this, as its output
// tensors are gone once it returns.
template <class T>
Result<std::vector<T>> copy_of(const onnx::Tensor& tensor) {
    auto data = tensor.data<T>();
    if (!data) return ort_error(std::move(data).take_error());
    return std::vector<T>(data->begin(), data->end());
}

Result<std::vector<std::int64_t>> shape_of(const onnx::Tensor& tensor) {
    auto info = tensor.info();
    if (!info) return ort_error(std::move(info).take_error());
    return info->shape;
}

}  // namespace

ParakeetModel::ParakeetModel(Vocabulary vocab, onnx::Session preprocessor, onnx::Session decoder_joint,
                             onnx::Session encoder)
    : vocab_(std::move(vocab)), preprocessor_(std::move(preprocessor)),
      decoder_joint_(std::move(decoder_joint)), encoder_(std::move(encoder)) {}

ParakeetModel::~ParakeetModel() {
    LOG_DEBUG("Dropping ParakeetModel with {} vocab tokens", vocab_.tokens.size());
}

// Picks the file, then builds the session from it. With quantized set, a missing int8 file is no
// error: the full-precision file is taken instead. That one is not checked beforehand, so its
// absence shows up as a failure of from_file.
Result<onnx::Session> ParakeetModel::init_session(const std::filesystem::path& folder,
                                                  const std::string& stem, bool quantized,
                                                  onnx::ExecutionMode mode) {
    const std::string quantized_name = stem + ".int8.onnx";
    const std::string regular_name = stem + ".onnx";
    std::string name = regular_name;
    // Selects the non-throwing file system calls. If the existence check itself fails it returns
    // false, which leads to the regular file.
    std::error_code ec;
    if (quantized) {
        if (std::filesystem::exists(folder / quantized_name, ec)) {
            LOG_INFO("Loading quantized Parakeet model from {}...", quantized_name);
            name = quantized_name;
        } else {
            LOG_INFO("Quantized model not found, loading regular Parakeet model from {}...", regular_name);
        }
    } else {
        LOG_INFO("Loading Parakeet model from {}...", regular_name);
    }
    const auto path = folder / name;
    // The size serves the log line alone, so a failure here does not stop the load and is logged
    // as 0 bytes. A successful call clears ec, so an error left by the existence check does not
    // affect it.
    const auto size = std::filesystem::file_size(path, ec);
    LOG_INFO("Creating ONNX session for {} (file size: {} bytes, path: {})", name, ec ? 0 : size,
             text::to_valid_utf8(path.native()));

    // Optimization level and execution mode must be set before from_file, since the session is
    // built with the options as they are at that moment.
    auto options = onnx::SessionOptions::create();
    if (!options) return ort_error(std::move(options).take_error());
    if (auto set = options->set_graph_optimization(onnx::GraphOptimization::All); !set)
        return ort_error(std::move(set).take_error());
    if (auto set = options->set_execution_mode(mode); !set) return ort_error(std::move(set).take_error());
    LOG_INFO("Calling commit_from_file for {}...", name);
    auto session = onnx::Session::from_file(path, *options);
    if (!session) return ort_error(std::move(session).take_error());
    LOG_INFO("ONNX session created successfully for {}", name);
    for (const auto& input : session->inputs())
        LOG_INFO("Parakeet Model '{}' input: name={}, type={}", name, input.name, type_text(input));
    return std::move(session).value();
}

// Loads in a fixed order and returns at the first failure; sessions already built are then
// released with their local variables, so no half-loaded model reaches the caller.
Result<std::unique_ptr<ParakeetModel>> ParakeetModel::create(const std::filesystem::path& folder,
                                                             bool quantized, onnx::ExecutionMode mode) {
    auto encoder = init_session(folder, "encoder-model", quantized, mode);
    if (!encoder) return std::move(encoder).take_error();
    auto decoder_joint = init_session(folder, "decoder_joint-model", quantized, mode);
    if (!decoder_joint) return std::move(decoder_joint).take_error();
    // Passing false means an int8 variant of this graph is not even looked for, whatever quantized
    // says.
    auto preprocessor = init_session(folder, "nemo128", false, mode);
    if (!preprocessor) return std::move(preprocessor).take_error();

    std::ifstream in(folder / "vocab.txt", std::ios::binary);
    if (!in) return io_error("cannot open vocab.txt");
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad()) return io_error("cannot read vocab.txt");
    const std::string bytes = content.str();
    // Checked before parsing, so the tokens are cut from valid UTF-8. Both this failure and a
    // parse failure carry the InvalidFile kind, which tells a damaged vocabulary from one that
    // could not be opened.
    if (!text::is_valid_utf8(bytes)) return vocabulary_error("vocab.txt is not valid UTF-8");
    auto vocab = parse_vocabulary(bytes);
    if (!vocab) return vocabulary_error(vocab.error());
    LOG_INFO("Loaded Parakeet vocabulary with {} tokens, blank_idx={}", vocab->tokens.size(),
             vocab->blank_idx);
    // The constructor is private, so std::make_unique cannot reach it and new is used here. The
    // four values are moved in after every check has passed.
    return std::unique_ptr<ParakeetModel>(
        new ParakeetModel(std::move(vocab).value(), std::move(preprocessor).value(),
                          std::move(decoder_joint).value(), std::move(encoder).value()));
}

// Turns waveforms into features plus a feature length per item. Both stay tensors, as encode
// passes them straight on to the next session.
Result<std::pair<onnx::Tensor, onnx::Tensor>> ParakeetModel::preprocess(const onnx::Tensor& waveforms,
                                                                        const onnx::Tensor& lengths) {
    LOG_TRACE("Running Parakeet preprocessor inference...");
    const onnx::NamedInput inputs[] = {{"waveforms", &waveforms}, {"waveforms_lens", &lengths}};
    auto outputs = preprocessor_.run(inputs);
    if (!outputs) return ort_error(std::move(outputs).take_error());
    auto features = take_output(*outputs, "features");
    if (!features) return std::move(features).take_error();
    auto features_lens = take_output(*outputs, "features_lens");
    if (!features_lens) return std::move(features_lens).take_error();
    return std::pair{std::move(features).value(), std::move(features_lens).value()};
}

// Runs the encoder and copies its output into plain vectors, which the decoding loop can index
// frame by frame without going back to the runtime.
Result<ParakeetModel::EncoderFrames> ParakeetModel::encode(const onnx::Tensor& features,
                                                           const onnx::Tensor& lengths) {
    LOG_TRACE("Running Parakeet encoder inference...");
    const onnx::NamedInput inputs[] = {{"audio_signal", &features}, {"length", &lengths}};
    auto outputs = encoder_.run(inputs);
    if (!outputs) return ort_error(std::move(outputs).take_error());
    auto encoded = take_output(*outputs, "outputs");
    if (!encoded) return std::move(encoded).take_error();
    auto encoded_lengths = take_output(*outputs, "encoded_lengths");
    if (!encoded_lengths) return std::move(encoded_lengths).take_error();

    auto shape = shape_of(*encoded);
    if (!shape) return std::move(shape).take_error();
    // Axes 1 and 2 are read below, so the rank must be known first. A shape of [1, 1024, 50] gives
    // width 1024 and frames 50, with 51200 values.
    if (shape->size() != 3)
        return shape_error(fmt::format("encoder output has {} dimensions", shape->size()));
    EncoderFrames frames;
    auto values = copy_of<float>(*encoded);
    if (!values) return std::move(values).take_error();
    auto lens = copy_of<std::int64_t>(*encoded_lengths);
    if (!lens) return std::move(lens).take_error();
    frames.values = std::move(values).value();
    frames.width = static_cast<std::size_t>((*shape)[1]);
    frames.frames = static_cast<std::size_t>((*shape)[2]);
    frames.lengths = std::move(lens).value();
    return frames;
}

// Builds the states an item starts with, sized from what the decoder-joint graph declares for its
// two state inputs, so no layer count or width is fixed in the code.
Result<ParakeetModel::DecoderState> ParakeetModel::create_decoder_state() const {
    auto zeros = [&](std::string_view name) -> Result<onnx::Tensor> {
        const auto& inputs = decoder_joint_.inputs();
        auto it = std::find_if(inputs.begin(), inputs.end(),
                               [&](const onnx::TensorSpec& s) { return s.name == name; });
        if (it == inputs.end()) return make_error(fmt::format("Model input not found: {}", name));
        const auto& dims = it->shape;
        // Axes 0 and 2 must be fixed positive sizes because they are used as they stand. Axis 1
        // may hold anything, since it is replaced by 1 for a single item: declared {2, -1, 640}
        // gives {2, 1, 640}.
        if (it->type != onnx::ElementType::Float || dims.size() < 3 || dims[0] <= 0 || dims[2] <= 0)
            return make_error(fmt::format("Failed to get tensor shape for input: {}", name));
        const std::int64_t shape[] = {dims[0], 1, dims[2]};
        auto tensor = onnx::Tensor::create(onnx::ElementType::Float, shape);
        if (!tensor) return ort_error(std::move(tensor).take_error());
        return std::move(tensor).value();
    };
    auto first = zeros("input_states_1");
    if (!first) return std::move(first).take_error();
    auto second = zeros("input_states_2");
    if (!second) return std::move(second).take_error();
    return DecoderState{std::move(first).value(), std::move(second).value()};
}

// Runs the decoder-joint once for one encoder frame. The given states are left untouched and the
// new ones are returned beside the logits, so the caller can drop them when the step yields blank.
Result<ParakeetModel::StepOutput> ParakeetModel::decode_step(const std::vector<std::int32_t>& tokens,
                                                             const std::vector<float>& frame,
                                                             const DecoderState& states) {
    LOG_TRACE("Running Parakeet decoder inference...");
    // Just the last token is fed, as the earlier ones are reflected in the states. Before the
    // first token of an item, blank stands in as the start symbol.
    const std::int32_t target = tokens.empty() ? vocab_.blank_idx : tokens.back();
    // The tensors are rebuilt when the frame width changes, otherwise reused. The length input is
    // 1 for every step, so it is filled at creation and not touched again.
    if (!step_inputs_ || step_inputs_->width != frame.size()) {
        const std::int64_t frame_shape[] = {1, static_cast<std::int64_t>(frame.size()), 1};
        const std::int64_t target_shape[] = {1, 1};
        const std::int64_t length_shape[] = {1};
        const std::int32_t length_value[] = {1};
        auto frame_tensor = onnx::Tensor::create(onnx::ElementType::Float, frame_shape);
        auto target_tensor = onnx::Tensor::create(onnx::ElementType::Int32, target_shape);
        auto length_tensor = onnx::Tensor::from_data<std::int32_t>(length_shape, length_value);
        // All three are checked before step_inputs_ is replaced, so a failed creation leaves the
        // earlier set as it was.
        if (!frame_tensor) return ort_error(std::move(frame_tensor).take_error());
        if (!target_tensor) return ort_error(std::move(target_tensor).take_error());
        if (!length_tensor) return ort_error(std::move(length_tensor).take_error());
        step_inputs_ = StepInputs{std::move(frame_tensor).value(), std::move(target_tensor).value(),
                                  std::move(length_tensor).value(), frame.size()};
    }
    auto frame_values = step_inputs_->frame.data<float>();
    if (!frame_values) return ort_error(std::move(frame_values).take_error());
    // Fits exactly: the check above made sure the tensor was created for frame.size() values.
    std::copy(frame.begin(), frame.end(), frame_values->begin());
    auto target_values = step_inputs_->target.data<std::int32_t>();
    if (!target_values) return ort_error(std::move(target_values).take_error());
    (*target_values)[0] = target;

    // The names must match the graph's own input names. The entries point at the tensors, so
    // step_inputs_ and states have to stay in place until run returns.
    const onnx::NamedInput inputs[] = {{"encoder_outputs", &step_inputs_->frame},
                                       {"targets", &step_inputs_->target},
                                       {"target_length", &step_inputs_->length},
                                       {"input_states_1", &states.first},
                                       {"input_states_2", &states.second}};
    auto outputs = decoder_joint_.run(inputs);
    if (!outputs) return ort_error(std::move(outputs).take_error());
    auto logits = take_output(*outputs, "outputs");
    if (!logits) return std::move(logits).take_error();
    auto first = take_output(*outputs, "output_states_1");
    if (!first) return std::move(first).take_error();
    auto second = take_output(*outputs, "output_states_2");
    if (!second) return std::move(second).take_error();

    auto logits_shape = shape_of(*logits);
    if (!logits_shape) return std::move(logits_shape).take_error();
    if (logits_shape->empty()) return shape_error("logits without a batch axis");
    LOG_TRACE("Parakeet Logits shape: [{}], vocab_size: {}", fmt::join(*logits_shape, ", "),
              vocab_.tokens.size());
    // These tensors become the inputs of a later step, so a wrong rank is reported here rather
    // than by the run that would receive them.
    for (const auto* state : {&*first, &*second}) {
        auto shape = shape_of(*state);
        if (!shape) return std::move(shape).take_error();
        if (shape->size() != 3)
            return shape_error(fmt::format("decoder state has {} dimensions", shape->size()));
    }
    // Logits are flattened into one vector, which for one item, one frame and one target holds a
    // single row of scores. The states are moved on as tensors without copying their values.
    auto values = copy_of<float>(*logits);
    if (!values) return std::move(values).take_error();
    return StepOutput{std::move(values).value(),
                      DecoderState{std::move(first).value(), std::move(second).value()}};
}

// Joins the token pieces and tidies the spaces once over the whole string, so pieces that belong
// to one word meet first. The tokens list keeps the raw pieces. Both arguments must have the same
// length and each id must index the vocabulary; the decoding loop fills them in pairs.
TimestampedResult ParakeetModel::finish(const std::vector<std::int32_t>& tokens,
                                        const std::vector<std::size_t>& frames) const {
    TimestampedResult result;
    std::string joined;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = vocab_.tokens[static_cast<std::size_t>(tokens[i])];
        joined += token;
        result.tokens.push_back(token);
        result.timestamps.push_back(static_cast<float>(frames[i]) * kSecondsPerFrame);
    }
    result.text = clean_decoded_spaces(joined);
    return result;
}

// Items are stored one after another with the same number of samples, and lengths gives the count
// that matters in each. Any error ends the whole call, so results of items already decoded are
// dropped too.
Result<std::vector<TimestampedResult>> ParakeetModel::recognize_batch(
    const std::vector<float>& waveforms, std::size_t batch, const std::vector<std::int64_t>& lengths) {
    // The zero test comes first and keeps the remainder from dividing by zero. With batch 2, 32000
    // samples pass as two rows of 16000, while 32001 are refused.
    if (batch == 0 || waveforms.size() % batch != 0 || lengths.size() != batch)
        return shape_error("waveforms do not match the batch");
    const std::int64_t wave_shape[] = {static_cast<std::int64_t>(batch),
                                       static_cast<std::int64_t>(waveforms.size() / batch)};
    const std::int64_t lens_shape[] = {static_cast<std::int64_t>(batch)};
    auto wave_tensor = onnx::Tensor::from_data<float>(wave_shape, waveforms);
    if (!wave_tensor) return ort_error(std::move(wave_tensor).take_error());
    auto lens_tensor = onnx::Tensor::from_data<std::int64_t>(lens_shape, lengths);
    if (!lens_tensor) return ort_error(std::move(lens_tensor).take_error());

    // The encoder gets the preprocessor's feature lengths, not the sample counts passed in,
    // because its input is measured in feature frames.
    auto features = preprocess(*wave_tensor, *lens_tensor);
    if (!features) return std::move(features).take_error();
    auto encoded = encode(features->first, features->second);
    if (!encoded) return std::move(encoded).take_error();
    const auto& enc = *encoded;
    // The loop below reads through a raw pointer, so the buffers must cover every item before it
    // starts.
    if (enc.lengths.size() < batch || enc.values.size() < batch * enc.width * enc.frames)
        return shape_error("encoder returned fewer items than the batch");

    std::vector<TimestampedResult> results;
    // One buffer serves all steps of all items. Its size stays the same, so decode_step keeps its
    // tensors from step to step.
    std::vector<float> frame(enc.width);
    for (std::size_t b = 0; b < batch; ++b) {
        const std::int64_t length = enc.lengths[b];
        // Each row of the item holds enc.frames values; a larger length would make the loop read
        // into the next row. A length of 0 is valid and gives an empty result.
        if (length < 0 || static_cast<std::size_t>(length) > enc.frames)
            return shape_error(fmt::format("encoded length {} over {} frames", length, enc.frames));
        // Start of item b: with width 1024 and 50 frames, item 1 begins at value 51200.
        const float* item = enc.values.data() + b * enc.width * enc.frames;

        // Fresh states and an empty token list for each item keep one item's text from influencing
        // the next.
        auto states = create_decoder_state();
        if (!states) return std::move(states).take_error();
        DecoderState state = std::move(states).value();
        std::vector<std::int32_t> tokens;
        std::vector<std::size_t> token_frames;
        std::size_t t = 0;
        int emitted = 0;
        // Every turn either moves to the next frame or counts one more token on this one, so a
        // frame takes at most 10 steps and 100 frames at most 1000.
        while (t < static_cast<std::size_t>(length)) {
            // Values lie feature by feature, with the frames of one feature side by side, so a
            // frame has to be gathered across rows. With 50 frames, feature 2 of frame 3 is at 2 ×
            // 50 + 3 = 103.
            for (std::size_t d = 0; d < enc.width; ++d) frame[d] = item[d * enc.frames + t];
            auto step = decode_step(tokens, frame, state);
            if (!step) return std::move(step).take_error();
            const std::size_t n = step->logits.size();
            // Scores past the vocabulary are durations. They do not set the pace here: the loop
            // moves on by one frame at a time, whatever they say.
            if (n > vocab_.tokens.size()) {
                LOG_TRACE("TDT model detected: splitting {} logits into vocab({}) + duration", n,
                          vocab_.tokens.size());
            }
            // Gets the vocabulary size as well as the full count, so it can tell token scores from
            // the duration scores behind them.
            const std::int32_t token =
                pick_token(step->logits.data(), n, vocab_.tokens.size(), vocab_.blank_idx);
            // States are kept only with a new token. After a blank the next step uses the same
            // last token and states with the next frame, so silence leaves the text context
            // unchanged.
            if (token != vocab_.blank_idx) {
                state = std::move(step->states);
                tokens.push_back(token);
                // Recorded before t can move, so the time is that of the frame the token came
                // from. Tokens from one frame share the same time.
                token_frames.push_back(t);
                // A token normally stays on its frame, as more may follow. The tenth on frame 7
                // forces the move to frame 8, with the count back at 0.
                if (++emitted == kMaxEmissionsPerFrame) {
                    ++t;
                    emitted = 0;
                }
            } else {
                ++t;
                emitted = 0;
            }
        }
        // Not an error: the item still gets a result, with empty text and no tokens, so results
        // stay in step with the batch.
        if (tokens.empty()) {
            LOG_DEBUG(
                "Parakeet decoded zero tokens (all blank) for audio with {} encoding timesteps - audio may "
                "be too short or low energy",
                length);
        }
        results.push_back(finish(tokens, token_frames));
    }
    return results;
}

// The whole input is one item, so its length is the sample count and there is no padding.
Result<TimestampedResult> ParakeetModel::transcribe_samples(const std::vector<float>& samples) {
    auto results = recognize_batch(samples, 1, {static_cast<std::int64_t>(samples.size())});
    if (!results) return std::move(results).take_error();
    // Guards the front() below, which needs at least one element.
    if (results->empty()) return io_error("No transcription result returned");
    return std::move(results->front());
}

}  // namespace tavelo::parakeet_engine
