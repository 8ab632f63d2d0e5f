#include "speech_pipeline/vad/vad_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vad_test_support.h"

namespace tavelo::speech_pipeline::vad {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::stub_model;
using testing::stub_windows;

// The expected times in the tests rest on these values. With 30 ms windows, 400 ms of redemption
// runs out on the fourteenth silent window (14 * 30 = 420, while 13 * 30 = 390 falls short), and
// 250 ms of min_speech is confirmed on the tenth window. Neither roll may exceed redemption, or
// the session is refused.
VadSettings segmenter_settings() {
    VadSettings s;
    s.pre_roll = 300ms;
    s.post_roll = 400ms;
    s.redemption = 400ms;
    s.min_speech = 250ms;
    s.sample_rate = 16000;
    return s;
}

// Throws when the session is refused, because the fatal gtest assertions cannot be used in a
// function that returns a value.
VadSession stub_session(const std::string& model = "stub_vad") {
    auto bytes = stub_model(model);
    auto session = VadSession::new_from_bytes(bytes, segmenter_settings());
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
}

std::vector<float> repeat(float p, std::size_t n) { return std::vector<float>(n, p); }
std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A transition and the window (0-based) that reported it, as text for easy comparison.
std::vector<std::string> run_windows(VadSession& session, const std::vector<float>& probabilities) {
    std::vector<std::string> seen;
    // One window goes in per call, so the call index is also the window number in the text. It
    // counts from 0, so the session must be new for the numbers to agree with its times.
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        auto r = session.process(stub_windows({probabilities[i]}, i));
        if (!r) throw std::runtime_error(r.error());
        for (const auto& t : *r) {
            if (auto* s = std::get_if<SpeechStarted>(&t)) {
                seen.push_back("w" + std::to_string(i) + " started " + std::to_string(s->start_ms));
            } else {
                const auto& e = std::get<SpeechEnded>(t);
                seen.push_back("w" + std::to_string(i) + " ended " + std::to_string(e.start_ms) + ".." +
                               std::to_string(e.end_ms));
            }
        }
    }
    return seen;
}

TEST(VadSession, WindowProbabilitiesDriveStartsAndEnds) {
    struct Case {
        const char* name;
        // One value per 30 ms window. Speech opens above 0.5 and silence counts below 0.35; a
        // value between them, such as 0.4, neither opens nor ends an utterance.
        std::vector<float> probabilities;
        std::vector<std::string> expected;
    };
    // Third row, traced: speech begins in window 20, at 600 ms, so the start is 600 - 300 = 300.
    // Silence begins in window 30, at 900 ms, so the end is 900 + 400 = 1300, reported by the
    // fourteenth silent window, 43. In the seventh row window 23 speaks after thirteen silent
    // ones, so silence is counted afresh from window 24, at 720 ms, and the end is 720 + 400 =
    // 1120.
    const std::vector<Case> cases = {
        {"a probability of exactly 0.5 opens nothing", repeat(0.5f, 30), {}},
        {"confirmed on the tenth window, ended on the fourteenth silent one",
         join({repeat(0.9f, 10), repeat(0.0f, 14)}),
         {"w9 started 0", "w23 ended 0..700"}},
        {"the start is the first speech window less 300 ms",
         join({repeat(0.0f, 20), repeat(0.9f, 10), repeat(0.0f, 14)}),
         {"w29 started 300", "w43 ended 300..1300"}},
        {"a first speech window within the first 300 ms starts at 0",
         join({repeat(0.0f, 5), repeat(0.9f, 10), repeat(0.0f, 14)}),
         {"w14 started 0", "w28 ended 0..850"}},
        {"a silent window among the first nine drops the candidate",
         join({repeat(0.0f, 20), repeat(0.9f, 8), {0.34f}, repeat(0.9f, 5), repeat(0.0f, 20)}),
         {}},
        {"0.35 is not silent, and the tenth window confirms even when silent",
         join({{0.9f}, repeat(0.35f, 8), {0.0f}, repeat(0.4f, 20)}),
         {"w9 started 0"}},
        {"thirteen silent windows keep the utterance open",
         join({repeat(0.9f, 10), repeat(0.0f, 13), {0.9f}, repeat(0.0f, 14)}),
         {"w9 started 0", "w37 ended 0..1120"}},
        {"probabilities between the thresholds keep an utterance alive",
         join({repeat(0.9f, 10), repeat(0.4f, 40), repeat(0.0f, 14)}),
         {"w9 started 0", "w63 ended 0..1900"}},
    };
    for (const auto& c : cases) {
        // A row may leave its utterance open, as the sixth does, and that state would leak into
        // the next row if the session were shared.
        auto session = stub_session();
        EXPECT_EQ(run_windows(session, c.probabilities), c.expected) << c.name;
    }
}

TEST(VadSession, HowTheInputIsCutIntoCallsDoesNotMatter) {
    // 66 windows holding two utterances. The 15 silent windows between them are one more than the
    // fourteen that end the first.
    const auto probabilities =
        join({repeat(0.0f, 12), repeat(0.9f, 12), repeat(0.0f, 15), repeat(0.9f, 11), repeat(0.0f, 16)});
    const auto audio = stub_windows(probabilities);

    auto one_by_one = stub_session();
    const auto expected = run_windows(one_by_one, probabilities);
    ASSERT_EQ(expected.size(), 4u);

    // 479 and 481 are one sample off the 480 of a window, so the cuts drift across the window
    // borders. 960 is exactly two windows, and 100000 exceeds the 31680 samples, so everything
    // arrives in one call.
    for (std::size_t step : {1u, 7u, 479u, 481u, 960u, 1000u, 100000u}) {
        auto session = stub_session();
        std::vector<std::string> seen;
        for (std::size_t at = 0; at < audio.size(); at += step) {
            auto piece = std::span<const float>(audio).subspan(at, std::min(step, audio.size() - at));
            auto r = session.process(piece);
            ASSERT_TRUE(r) << r.error();
            // Only the kinds are compared: a call here may hold several windows or none, so its
            // number no longer tells the window.
            for (const auto& t : *r)
                seen.push_back(std::holds_alternative<SpeechStarted>(t) ? "started" : "ended");
            // An empty call must succeed, report nothing and leave the samples of a half-filled
            // window in place for the next piece.
            auto empty = session.process({});
            ASSERT_TRUE(empty && empty->empty());
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"started", "ended", "started", "ended"}))
            << "step " << step;
        EXPECT_EQ(session.processed_duration(), 30ms * probabilities.size()) << "step " << step;
    }

    // The duration counts whole windows only: 479 samples add nothing, and the 480th completes the
    // first 30 ms.
    auto session = stub_session();
    ASSERT_TRUE(session.process(std::span<const float>(audio).first(479)));
    EXPECT_EQ(session.processed_duration(), 0ms);
    ASSERT_TRUE(session.process(std::span<const float>(audio).subspan(479, 1)));
    EXPECT_EQ(session.processed_duration(), 30ms);
}

// Eleven minutes of speech with no pause (the model hears speech in silence too, so every window is
// equally quiet and the latest wins): each cut ends one segment and starts the next at the same ms, and the
// session never holds more than one segment of audio.
TEST(VadSession, SpeechWithoutAPauseIsCutAndHoldsAtMostOneSegmentOfAudio) {
    auto settings = segmenter_settings();
    // The cuts land on window borders: 29970 ms is 999 windows, one short of the full 30 s.
    settings.max_segment = 30s;
    auto bytes = stub_model("stub_vad_speech");
    auto session = VadSession::new_from_bytes(bytes, settings);
    ASSERT_TRUE(session) << session.error();
    // 9600 samples are 600 ms, so the 1100 calls below make 660 s.
    const std::vector<float> call(9600, 0.0f);
    std::vector<std::string> seen;
    std::size_t most_retained = 0;
    for (int i = 0; i < 11 * 100; ++i) {
        auto r = session->process(call);
        ASSERT_TRUE(r) << r.error();
        for (const auto& t : *r) {
            if (auto* started = std::get_if<SpeechStarted>(&t))
                seen.push_back("started " + std::to_string(started->start_ms));
            else
                seen.push_back("ended " + std::to_string(std::get<SpeechEnded>(t).start_ms) + ".." +
                               std::to_string(std::get<SpeechEnded>(t).end_ms));
        }
        // Taken after every call, since the total falls again once a segment is cut.
        most_retained = std::max(most_retained, session->retained_sample_count());
    }
    // Fatal, because the next check copies the first five entries by iterator and would run past
    // the end of a shorter list.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 5),
              (std::vector<std::string>{"started 0", "ended 0..29970", "started 29970", "ended 29970..59940",
                                        "started 59940"}));
    // 660000 / 29970 gives 22 full segments. Each cut adds an end and a start to the opening
    // start, 45 entries in all.
    EXPECT_EQ(seen.size(), 1u + 2 * 22);
    EXPECT_LE(most_retained, 30u * 16000 + call.size());

    // One millisecond under two windows, the smallest limit accepted apart from 0.
    settings.max_segment = 59ms;
    EXPECT_EQ(VadSession::new_from_bytes(bytes, settings).error(),
              "Invalid VAD settings: max_segment must be 0 or whole milliseconds of at least 60ms");
}

TEST(VadSession, EndedUtteranceCarriesItsPaddedAudioAndKeepsThePostRoll) {
    auto session = stub_session();
    std::vector<SpeechEnded> ended;
    // Speech begins at 0 and 720 ms, silence at 300 and 1020 ms.
    const auto probabilities = join({repeat(0.9f, 10), repeat(0.0f, 14), repeat(0.9f, 10), repeat(0.0f, 14)});
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        auto r = session.process(stub_windows({probabilities[i]}, i));
        ASSERT_TRUE(r) << r.error();
        // The reference is not const so that the samples can be moved out of the result, which is
        // dropped after this pass.
        for (auto& t : *r)
            if (auto* e = std::get_if<SpeechEnded>(&t)) ended.push_back(std::move(*e));
        // Window 23 ends the first utterance. The second one's pre-roll begins at sample 420 * 16
        // = 6720, after the offset checked here, so its audio is still held.
        if (i == 23) {
            // Trimmed up to and including the first sample of the silence that ended it.
            EXPECT_EQ(session.retained_offset(), 300u * 16 + 1);
        }
    }
    ASSERT_EQ(ended.size(), 2u);
    // First: from 0 to 300 ms of silence start + 400 ms post-roll.
    EXPECT_EQ(ended[0].start_ms, 0u);
    EXPECT_EQ(ended[0].end_ms, 700u);
    ASSERT_EQ(ended[0].samples.size(), 700u * 16);
    // Index 2 is the first to hold its own position: the utterance starts on a window border,
    // where samples 0 and 1 are the probability and the constant 1.
    EXPECT_EQ(ended[0].samples[2], 2.0f);
    EXPECT_EQ(ended[0].samples.back(), 700.0f * 16 - 1);
    // Second: its first speech window starts at 720 ms, so its pre-roll (from 420 ms)
    // reaches back into the first utterance's post-roll and holds that audio again.
    EXPECT_EQ(ended[1].start_ms, 420u);
    EXPECT_EQ(ended[1].end_ms, 1420u);
    ASSERT_EQ(ended[1].samples.size(), 1000u * 16);
    EXPECT_EQ(ended[1].samples[2], 420.0f * 16 + 2);
    EXPECT_EQ(ended[1].samples.back(), 1420.0f * 16 - 1);
}

TEST(VadSession, SilenceDoesNotPileUpInMemory) {
    auto session = stub_session();
    // Ten minutes of silence, then an utterance whose pre-roll still reaches back 300 ms.
    constexpr std::size_t kSilentWindows = 20000;
    for (std::size_t i = 0; i < kSilentWindows; ++i) ASSERT_TRUE(session.process(stub_windows({0.0f}, i)));
    // The bound is 300 ms, one second and one window of audio, 21280 samples, against the 9600000
    // fed in.
    EXPECT_LE(session.retained_sample_count(), 4800u + 16000u + 480u);

    std::vector<SpeechEnded> ended;
    const auto tail = join({repeat(0.9f, 10), repeat(0.0f, 14)});
    for (std::size_t i = 0; i < tail.size(); ++i) {
        // Window numbers go on from the silence, so the sample values stay equal to their
        // positions in the whole stream.
        auto r = session.process(stub_windows({tail[i]}, kSilentWindows + i));
        ASSERT_TRUE(r) << r.error();
        for (auto& t : *r)
            if (auto* e = std::get_if<SpeechEnded>(&t)) ended.push_back(std::move(*e));
    }
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].start_ms, kSilentWindows * 30 - 300);
    // The value is 599700 * 16 + 2 = 9595202, below 2^24, so a float holds it exactly.
    EXPECT_EQ(ended[0].samples[2], static_cast<float>(ended[0].start_ms * 16 + 2));
}

TEST(VadSession, GetSpeechRefusesRangesOutsideTheRetainedAudio) {
    auto session = stub_session();
    ASSERT_TRUE(session.process(stub_windows(repeat(0.0f, 4))));  // 0..120 ms retained
    // Without an end the range runs to the newest sample: 120 - 10 = 110 ms.
    auto all = session.get_speech(10, std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 110u * 16);
    EXPECT_EQ(session.get_speech(121, std::nullopt).error(),
              "Duration 121ms is outside of session audio range");
    EXPECT_EQ(session.get_speech(0, 121).error(), "Duration 121ms is outside of session audio range");
    // Both values lie inside the 120 ms, so the range is refused only because it ends before it
    // starts; the message names the end.
    EXPECT_EQ(session.get_speech(50, 40).error(), "Duration 40ms is outside of session audio range");
}

TEST(VadSession, RefusesBadSettingsAndBrokenModels) {
    const auto stub = stub_model("stub_vad");
    const std::vector<unsigned char> garbage(4096, 0x5a);

    auto settings = segmenter_settings();
    settings.sample_rate = 44100;
    // The rate is checked before the model is looked at.
    EXPECT_EQ(VadSession::new_from_bytes(garbage, settings).error(),
              "Unsupported sample rate, use 8000 or 16000!");

    settings = segmenter_settings();
    // 300 ms still covers pre_roll, so it is the 400 ms post_roll that breaks the rule.
    settings.redemption = 300ms;
    EXPECT_EQ(VadSession::new_from_bytes(stub, settings).error(),
              "Invalid VAD settings: pre_roll and post_roll must not exceed redemption");
    settings.redemption = 20ms;
    // Both rolls drop to 0 so that only the lower bound on redemption is broken and its message is
    // the one returned.
    settings.pre_roll = settings.post_roll = 0ms;
    EXPECT_EQ(VadSession::new_from_bytes(stub, settings).error(),
              "Invalid VAD settings: redemption must be at least 30ms");

    auto broken = VadSession::new_from_bytes(garbage, segmenter_settings());
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().empty());
    EXPECT_FALSE(VadSession::new_from_bytes({}, segmenter_settings()));

    struct RunCase {
        const char* model;
        const char* error_start;
    };
    // Both models load, or stub_session would throw; they fail only when the first window is run.
    for (const auto& c : {RunCase{"stub_vad_bad_h", "Shape mismatch for h_tensor"},
                          RunCase{"stub_vad_no_cn", "Model output 'cn' is missing"}}) {
        auto session = stub_session(c.model);
        auto r = session.process(stub_windows({0.9f}));
        ASSERT_FALSE(r) << c.model;
        EXPECT_THAT(r.error(), StartsWith(c.error_start));
        // The window stays unprocessed and runs again with the next call.
        EXPECT_EQ(session.processed_duration(), 0ms);
    }
}

TEST(VadSession, BuiltInModelRunsAtBothRates) {
    for (uint64_t rate : {8000u, 16000u}) {
        auto settings = segmenter_settings();
        settings.sample_rate = rate;
        auto session = VadSession::create(settings);
        ASSERT_TRUE(session) << session.error();
        // As many samples as the rate make one second at either rate. The last 10 ms do not fill a
        // window and stay uncounted.
        auto r = session->process(std::vector<float>(rate, 0.0f));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(session->processed_duration(), 990ms);  // 33 whole windows of 30 ms
    }
}

}  // namespace
}  // namespace tavelo::speech_pipeline::vad
