// The ONNX Runtime layer as the Parakeet engine will use it: sessions from files,
// declared input shapes, and the runtime's errors as values.

#include "onnx/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "vad_test_support.h"

namespace tavelo::onnx {
namespace {

// The options are local, so the returned session has to keep working after they are destroyed.
// Errors are thrown because ASSERT macros can't be used in a function that returns a value.
Session stub_from_file() {
    auto options = SessionOptions::create();
    if (!options) throw std::runtime_error(options.error());
    EXPECT_TRUE(options->set_graph_optimization(GraphOptimization::All));
    EXPECT_TRUE(options->set_execution_mode(ExecutionMode::Parallel));
    auto session =
        Session::from_file(std::filesystem::path(TAVELO_VAD_FIXTURES_DIR) / "stub_vad.onnx", *options);
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
}

TEST(OnnxSession, ReportsTheDeclaredSignature) {
    auto session = stub_from_file();
    ASSERT_EQ(session.inputs().size(), 4u);
    EXPECT_EQ(session.inputs()[0].name, "input");
    EXPECT_EQ(session.inputs()[0].type, ElementType::Float);
    // A dimension of -1 is one the model leaves open; fixed sizes, such as the 2 and 64 of the
    // state below, are reported as they are.
    EXPECT_EQ(session.inputs()[0].shape, (std::vector<int64_t>{-1, -1}));
    EXPECT_EQ(session.inputs()[1].type, ElementType::Int64);
    EXPECT_EQ(session.inputs()[2].shape, (std::vector<int64_t>{2, -1, 64}));
    ASSERT_EQ(session.outputs().size(), 3u);
    EXPECT_EQ(session.outputs()[1].name, "hn");
}

TEST(OnnxSession, RunsAndLooksOutputsUpByName) {
    auto session = stub_from_file();
    const std::array<int64_t, 2> window_shape{1, 3};
    const std::array<float, 3> window{0.75f, 1.0f, 2.0f};
    const std::array<int64_t, 1> rate_shape{1};
    const int64_t rate = 16000;
    const std::array<int64_t, 3> state_shape{2, 1, 64};
    auto input = Tensor::from_data<float>(window_shape, window);
    // The rate is a one-element tensor, so a span of length 1 over the single integer serves as
    // its data.
    auto sr = Tensor::from_data<int64_t>(rate_shape, std::span<const int64_t>(&rate, 1));
    auto h = Tensor::create(ElementType::Float, state_shape);
    auto c = Tensor::create(ElementType::Float, state_shape);
    ASSERT_TRUE(input && sr && h && c);
    (*h->data<float>())[5] = 3.5f;

    // NamedInput takes pointers to the tensors, so they must stay alive until run returns.
    const std::array<NamedInput, 4> inputs{{{"input", &*input}, {"sr", &*sr}, {"h", &*h}, {"c", &*c}}};
    // The names are in a different order from the model's, where "hn" comes second, so a lookup by
    // position would not pass.
    const std::array<std::string, 2> wanted{"hn", "output"};
    auto outputs = session.run(inputs, wanted);
    ASSERT_TRUE(outputs) << outputs.error();
    auto output = outputs->take("output");
    ASSERT_TRUE(output);
    EXPECT_FALSE(outputs->take("output"));  // taken once
    EXPECT_FALSE(outputs->take("cn"));      // not asked for
    EXPECT_EQ(output->info()->shape, (std::vector<int64_t>{1, 1}));
    // The stub returns the window's first sample as its probability, and hands h back as hn, which
    // is why element 5 is still 3.5 below.
    EXPECT_EQ((*std::as_const(*output).data<float>())[0], 0.75f);
    auto hn = outputs->take("hn");
    ASSERT_TRUE(hn);
    EXPECT_EQ((*std::as_const(*hn).data<float>())[5], 3.5f);
    // Asking for the wrong element type gives an error that names the type the tensor really
    // holds.
    EXPECT_THAT(std::as_const(*hn).data<int64_t>().error(), ::testing::HasSubstr("float32"));
}

TEST(OnnxSession, FailuresComeBackAsTheRuntimesMessages) {
    auto options = SessionOptions::create();
    ASSERT_TRUE(options);
    EXPECT_FALSE(Session::from_file("/nonexistent/model.onnx", *options));

    auto session = stub_from_file();
    const std::array<int64_t, 2> shape{1, 3};
    const std::array<int64_t, 3> wrong_type{1, 2, 3};
    auto input = Tensor::from_data<int64_t>(shape, wrong_type);
    ASSERT_TRUE(input);
    // The tensor is int64 where the model declares float, and the other three inputs are absent.
    // Either may be what the runtime reports, so only the presence of a message is checked.
    const std::array<NamedInput, 1> inputs{{{"input", &*input}}};
    auto r = session.run(inputs);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());

    const std::array<float, 2> too_short{1, 2};
    // The shape {1, 3} needs three elements and the data has two, so the tensor is refused before
    // any session is involved.
    EXPECT_FALSE(Tensor::from_data<float>(shape, too_short));
}

}  // namespace
}  // namespace tavelo::onnx
