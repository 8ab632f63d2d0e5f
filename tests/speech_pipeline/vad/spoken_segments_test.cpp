// The built-in model on speech from espeak-ng, fed as the recording pipeline does:
// 48 kHz audio in 600 ms windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>

#include "speech_pipeline/vad/continuous_vad_processor.h"
#include "speech_pipeline/vad/resample_to_16k.h"
#include "tests/support/needed_programs.h"
#include "vad_test_support.h"

namespace tavelo::speech_pipeline::vad {
namespace {

using testing::program_exists;
using testing::read_f32;
using testing::run_program;
using testing::TempDir;

constexpr uint32_t kRate = 48000;
constexpr std::size_t kWindow = 28800;  // 600 ms
// These two only serve the expected times; the processor is given just the rate and the
// redemption.
constexpr double kPreRollMs = 300;
constexpr double kPostRollMs = 400;

// speak fills in only the samples; both times stay 0 until find_voicing has run.
struct Clip {
    std::vector<float> samples;  // 48 kHz
    double onset_ms = 0;         // within the clip
    double offset_ms = 0;
};

// First and last 10 ms frame whose level is within 26 dB of the loudest frame.
void find_voicing(Clip& clip) {
    // 480 samples at 48 kHz. A shorter remainder at the end of the clip is left out.
    constexpr std::size_t kFrame = kRate / 100;
    std::vector<double> rms;
    for (std::size_t at = 0; at + kFrame <= clip.samples.size(); at += kFrame) {
        double sum = 0;
        for (std::size_t i = at; i < at + kFrame; ++i) sum += double(clip.samples[i]) * clip.samples[i];
        rms.push_back(std::sqrt(sum / kFrame));
    }
    // A factor of 0.05 in amplitude is 20 * log10(0.05), about -26 dB. Being relative to the
    // clip's own peak, it doesn't depend on how loud the voice was synthesized.
    const double threshold = *std::max_element(rms.begin(), rms.end()) * 0.05;
    auto first = std::find_if(rms.begin(), rms.end(), [&](double r) { return r > threshold; });
    auto last = std::find_if(rms.rbegin(), rms.rend(), [&](double r) { return r > threshold; });
    clip.onset_ms = double(first - rms.begin()) * 10;
    // Counting from the reverse end includes the last voiced frame, so the offset is that frame's
    // end. With 100 frames and number 79 the last voiced one, rend - last is 80 and the offset 800
    // ms.
    clip.offset_ms = double(rms.rend() - last) * 10;
}

// Builds one recording for the tests: a second of silence, the first sentence, silence, the second
// sentence, silence. The second between sentences is longer than post-roll and pre-roll together
// (700 ms), so the two padded segments can't meet.
class SpokenSegments : public ::testing::Test {
protected:
    void SetUp() override {
        TAVELO_NEED_PROGRAMS("espeak-ng", "sox");
        // 22050 Hz is the synthesizer's own rate, so this sentence keeps its full band, while the
        // 16000 Hz of the next one removes everything above 8 kHz.
        first_ = speak("The quick brown fox jumps over the lazy dog.", 22050);
        second_ = speak("Please call me back tomorrow morning.", 16000);
        find_voicing(first_);
        find_voicing(second_);

        const std::vector<float> second_of_silence(kRate, 0.0f);
        auto append = [&](const std::vector<float>& part) {
            audio_.insert(audio_.end(), part.begin(), part.end());
        };
        append(second_of_silence);
        // Must be taken before the clip is appended, since the length so far is where the clip
        // begins.
        first_start_ms_ = ms(audio_.size());
        append(first_.samples);
        append(second_of_silence);
        second_start_ms_ = ms(audio_.size());
        append(second_.samples);
        append(second_of_silence);
    }

    // Each call overwrites the same three files, which works because the samples are read into
    // memory before it returns.
    Clip speak(const std::string& text, int voice_rate) {
        const auto wav = dir_.path() / "speech.wav";
        const auto resampled = dir_.path() / "speech_rate.wav";
        const auto raw = dir_.path() / "speech.f32";
        EXPECT_TRUE(run_program({"espeak-ng", "-w", wav.string(), text}));
        // espeak-ng speaks at 22.05 kHz; take it through the voice rate first, as a
        // microphone path of another rate would, then to the recording's 48 kHz.
        EXPECT_TRUE(run_program({"sox", wav.string(), "-r", std::to_string(voice_rate), resampled.string()}));
        // Headerless mono 32-bit floats, the layout read_f32 is used to load.
        EXPECT_TRUE(run_program({"sox", resampled.string(), "-r", "48000", "-c", "1", "-e", "floating-point",
                                 "-b", "32", "-t", "raw", raw.string()}));
        return Clip{read_f32(raw)};
    }

    static double ms(std::size_t samples) { return double(samples) * 1000.0 / kRate; }

    // Feeds `audio` in pipeline windows and flushes; also returns the 16 kHz audio the
    // processor saw, converted window by window as it does.
    static std::vector<SpeechSegment> segment(std::span<const float> audio,
                                              std::vector<float>* converted = nullptr) {
        // A new processor for each call, so segment times count from the start of the given audio.
        auto processor = ContinuousVadProcessor::create(kRate, 400);
        EXPECT_TRUE(processor) << processor.error();
        std::vector<SpeechSegment> out;
        for (std::size_t at = 0; at < audio.size(); at += kWindow) {
            auto window = audio.subspan(at, std::min(kWindow, audio.size() - at));
            if (converted) {
                // Smoothing uses fewer taps at the edges of each call, so converting the whole
                // recording at once would give different samples around every window border and
                // break exact comparisons.
                auto c = resample_to_16k(window, kRate);
                converted->insert(converted->end(), c.begin(), c.end());
            }
            auto r = processor->process_audio(window);
            EXPECT_TRUE(r) << r.error();
            for (auto& s : *r) out.push_back(std::move(s));
        }
        auto rest = processor->flush();
        EXPECT_TRUE(rest) << rest.error();
        for (auto& s : *rest) out.push_back(std::move(s));
        return out;
    }

    TempDir dir_;
    Clip first_;
    Clip second_;
    std::vector<float> audio_;
    double first_start_ms_ = 0;
    double second_start_ms_ = 0;
};

TEST_F(SpokenSegments, TwoSentencesGiveTwoPaddedSegments) {
    const auto segments = segment(audio_);
    ASSERT_EQ(segments.size(), 2u);
    const double onsets[] = {first_start_ms_ + first_.onset_ms, second_start_ms_ + second_.onset_ms};
    const double offsets[] = {first_start_ms_ + first_.offset_ms, second_start_ms_ + second_.offset_ms};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& s = segments[i];
        std::cout << "segment " << i << ": " << s.start_ms << ".." << s.end_ms << " ms; voiced " << onsets[i]
                  << ".." << offsets[i] << " ms\n";
        // Both segments were closed by the silence after them; the last second of audio lets even
        // the second one finish before the flush.
        EXPECT_FLOAT_EQ(s.confidence, 0.9f);
        // The tolerances are two 30 ms chunks at the start and five at the end, since the model's
        // decision need not fall on the same frame as the level measurement.
        EXPECT_NEAR(s.start_ms, onsets[i] - kPreRollMs, 60.0) << "segment " << i;
        EXPECT_NEAR(s.end_ms, offsets[i] + kPostRollMs, 150.0) << "segment " << i;
        EXPECT_EQ(s.samples.size(), static_cast<std::size_t>((s.end_ms - s.start_ms) * 16));
    }
}

TEST_F(SpokenSegments, FlushMidSentenceKeepsTheFirstWord) {
    // Halfway through the voiced part of the second sentence, so that speech is still going on
    // when the audio stops.
    const double cut_ms = second_start_ms_ + (second_.onset_ms + second_.offset_ms) / 2;
    const auto cut = std::span<const float>(audio_).first(static_cast<std::size_t>(cut_ms * kRate / 1000));
    std::vector<float> converted;
    const auto segments = segment(cut, &converted);
    ASSERT_EQ(segments.size(), 2u);
    const auto& open = segments[1];
    EXPECT_FLOAT_EQ(open.confidence, 0.8f);
    const double expected = (open.end_ms - open.start_ms) * 16;
    // Up to one chunk of difference is allowed.
    EXPECT_NEAR(double(open.samples.size()), expected, 480.0);

    // The segment starts before the voiced onset and its audio is the input from its start.
    const double onset_ms = second_start_ms_ + second_.onset_ms;
    ASSERT_LT(open.start_ms, onset_ms);
    const auto from = static_cast<std::size_t>(open.start_ms * 16);
    // Covers the segment from its start to 300 ms after the voiced onset. With a full pre-roll
    // that is about 600 ms, or 9600 samples.
    const auto first_word = static_cast<std::size_t>((onset_ms + 300 - open.start_ms) * 16);
    ASSERT_LE(first_word, open.samples.size());
    // The converted audio has no padding, so both lengths are checked before std::equal reads that
    // far.
    ASSERT_LE(from + first_word, converted.size());
    EXPECT_TRUE(
        std::equal(open.samples.begin(), open.samples.begin() + first_word, converted.begin() + from));
}

TEST_F(SpokenSegments, SilenceAndNoiseGiveNoSegment) {
    const std::size_t thirty_seconds = 30 * kRate;
    std::vector<float> silence(thirty_seconds, 0.0f);
    EXPECT_TRUE(segment(silence).empty());

    // White noise at -30 dBFS (RMS).
    std::mt19937 random(9);
    // For noise with zero mean the standard deviation equals the RMS level: 10^(-30/20) is about
    // 0.032. The fixed seed repeats the same noise on each run with a given standard library.
    std::normal_distribution<float> gauss(0.0f, std::pow(10.0f, -30.0f / 20.0f));
    std::vector<float> noise(thirty_seconds);
    for (auto& s : noise) s = gauss(random);
    EXPECT_TRUE(segment(noise).empty());
}

}  // namespace
}  // namespace tavelo::speech_pipeline::vad
