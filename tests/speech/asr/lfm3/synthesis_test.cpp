#include <gtest/gtest.h>

#include <fftw3.h>

#include <cstring>
#include <mutex>

#include "speech/asr/lfm3/manager.hpp"
#include "tests/plugins/lfm3_standins.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace standin = testing::lfm3;
using E = LFM3AudioError;

// The tones of each 1920-sample frame: (text tone, voice tone) by the largest
// FFT bin in each band.
std::vector<std::pair<int, int>> frameTones(const std::vector<float>& samples) {
    std::vector<std::pair<int, int>> out;
    std::vector<float> in(1920);
    std::vector<fftwf_complex> spectrum(961);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(1920, in.data(), spectrum.data(), FFTW_ESTIMATE);
    for (std::size_t at = 0; at + 1920 <= samples.size(); at += 1920) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), 1920, in.begin());
        fftwf_execute(plan);
        auto loudest = [&](int from, int to) {  // tone m sits at bin 6m (75 m Hz)
            int best = from;
            float bestPower = -1;
            for (int m = from; m <= to; ++m) {
                const float p = spectrum[6 * m][0] * spectrum[6 * m][0] + spectrum[6 * m][1] * spectrum[6 * m][1];
                if (p > bestPower) {
                    bestPower = p;
                    best = m;
                }
            }
            return best;
        };
        out.emplace_back(loudest(8, 157), loudest(1, 6));
    }
    fftwf_destroy_plan(plan);
    return out;
}

struct SynthesisFixture : ::testing::Test {
    void SetUp() override {
        standin::registerExecutors();
        standin::speechFaults().clear();
        standin::flatLogits() = false;
        standin::writeModelFolder(folder());
        standin::writeSpeechFiles(folder());
        manager = std::make_unique<LFM3AudioManager>(
            LFM3AudioModels::load(folder(), LFM3AudioBackend::coreML, std::nullopt, true));
    }
    void TearDown() override {
        standin::speechFaults().clear();
        standin::flatLogits() = false;
    }
    std::filesystem::path folder() const { return dir.path() / "lfm3-audio-2b"; }
    test::TempDir dir;
    std::unique_ptr<LFM3AudioManager> manager;
};

TEST_F(SynthesisFixture, SpeaksThePromptFrameByFrame) {
    EXPECT_TRUE(manager->includesSpeech());
    const std::string text = "Hi there";
    std::vector<std::vector<float>> chunks;
    std::mutex m;
    const auto r = manager->synthesize(text, LFM3AudioVoice::female, "English", 5, 1000, [&](const std::vector<float>& c) {
        std::lock_guard lock(m);
        chunks.push_back(c);
    });
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.frames, std::int64_t(text.size()));
    EXPECT_EQ(r.sampleRate, 24000);
    ASSERT_EQ(r.samples.size(), 1920 * text.size());
    ASSERT_TRUE(r.firstAudioLatency);
    EXPECT_LE(*r.firstAudioLatency, r.processingTime);
    std::vector<float> joined;
    for (const auto& c : chunks) {
        EXPECT_FALSE(c.empty());
        joined.insert(joined.end(), c.begin(), c.end());
    }
    EXPECT_EQ(joined, r.samples);
    const auto tones = frameTones(r.samples);
    for (std::size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(tones[i].first, standin::textTone(text[i])) << i;
        EXPECT_EQ(tones[i].second, standin::voiceTone(1)) << i;
    }

    // Same seed, same bytes; the other voice changes only the voice tone.
    const auto again = manager->synthesize(text, LFM3AudioVoice::female, "English", 5, 1000);
    ASSERT_EQ(again.samples.size(), r.samples.size());
    EXPECT_EQ(std::memcmp(again.samples.data(), r.samples.data(), r.samples.size() * 4), 0);
    const auto male = manager->synthesize(text, LFM3AudioVoice::male, "English", 5, 1000);
    for (const auto& [textTone, voiceTone] : frameTones(male.samples)) EXPECT_EQ(voiceTone, standin::voiceTone(2));
}

TEST_F(SynthesisFixture, LimitsAndEmptyText) {
    struct Case {
        std::string text;
        std::int64_t maxFrames;
        std::int64_t frames;
        bool finished;
    };
    for (const auto& c : std::vector<Case>{{"abc", 0, 1, false}, {"abcdef", 4, 4, false}, {"", 100, 0, true}}) {
        const auto r = manager->synthesize(c.text, LFM3AudioVoice::male, "English", 1, c.maxFrames);
        EXPECT_EQ(r.frames, c.frames) << c.text;
        EXPECT_EQ(r.finished, c.finished) << c.text;
        EXPECT_EQ(r.samples.size(), std::size_t(1920 * c.frames)) << c.text;
        EXPECT_EQ(r.firstAudioLatency.has_value(), c.frames > 0) << c.text;
    }
}

TEST_F(SynthesisFixture, TextBetweenAudioSegments) {
    // "ab|#3|cd": frames a and b, the end of audio, three text tokens, 125012,
    // frames c and d, the end of audio, the end of the turn. Text tokens are
    // counted over the call: with 255 of them 125012 is the 256th and speech
    // resumes; with 256 it is the 257th, which ends the call unfinished.
    struct Case {
        std::string text, spoken;
        bool finished;
    };
    for (const auto& c : std::vector<Case>{{"ab|#3|cd", "abcd", true},
                                           {"a|#1|b|#2|c", "abc", true},
                                           {"a|#255|b", "ab", true},
                                           {"a|#256|b", "a", false},
                                           {"|#2|z", "z", true}}) {
        const auto r = manager->synthesize(c.text, LFM3AudioVoice::female, "English", 3, 1000);
        EXPECT_EQ(r.finished, c.finished) << c.text;
        ASSERT_EQ(r.frames, std::int64_t(c.spoken.size())) << c.text;
        ASSERT_EQ(r.samples.size(), 1920 * c.spoken.size()) << c.text;
        const auto tones = frameTones(r.samples);
        for (std::size_t i = 0; i < c.spoken.size(); ++i) EXPECT_EQ(tones[i].first, standin::textTone(c.spoken[i])) << c.text;
    }
}

TEST_F(SynthesisFixture, SeedDecidesTheNoise) {
    standin::flatLogits() = true;
    auto run = [&](std::optional<std::uint64_t> seed) {
        return manager->synthesize("some longer text to say", LFM3AudioVoice::female, "English", seed, 12).samples;
    };
    EXPECT_EQ(run(99), run(99));
    EXPECT_NE(run(std::nullopt), run(std::nullopt));
}

TEST_F(SynthesisFixture, Refusals) {
    auto expect = [](auto&& fn, const std::string& text) {
        try {
            fn();
            ADD_FAILURE() << text;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    manager->startLiveTranscription();
    expect([&] { manager->synthesize("x", LFM3AudioVoice::female, "English", 1, 10); },
           "A LFM3-Audio live transcription session is active; finish it first");
    manager->cancelLiveTranscription();

    // A failing codec stops generation and fails the call with its error;
    // the gate is free again afterwards.
    standin::speechFaults().codecFailsAtCall = 1;
    standin::speechFaults().depthWaitsAfter = 2;
    expect([&] { manager->synthesize(std::string(200, 'a'), LFM3AudioVoice::female, "English", 1, 1000); },
           "codec stand-in failed");
    EXPECT_LT(standin::speechFaults().depthCalls.load(), 20);
    standin::speechFaults().clear();
    EXPECT_EQ(manager->synthesize("ok", LFM3AudioVoice::female, "English", 1, 10).frames, 2);

    // A random source that fails fails an unseeded call, and frees the gate.
    manager->setRandomSource([]() -> std::uint64_t { throw std::runtime_error("no entropy"); });
    expect([&] { manager->synthesize("ok", LFM3AudioVoice::female, "English", std::nullopt, 10); }, "no entropy");
    EXPECT_EQ(manager->synthesize("ok", LFM3AudioVoice::female, "English", 1, 10).frames, 2);

    auto recognition = std::make_unique<LFM3AudioManager>(
        LFM3AudioModels::load(folder(), LFM3AudioBackend::coreML, std::nullopt, false));
    EXPECT_FALSE(recognition->includesSpeech());
    expect([&] { recognition->synthesize("x", LFM3AudioVoice::female, "English", 1, 10); },
           "LFM3-Audio speech models are not loaded (load with includeSpeech: true)");
}

}  // namespace
}  // namespace zov::speech
