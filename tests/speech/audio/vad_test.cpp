#include "speech/audio/vad.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/coreml/coreml.hpp"
#include "speech/runtime/model_hub.hpp"
#include "tests/plugins/energy_vad.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace coreml = platform::coreml;
namespace fs = std::filesystem;

// "scripted_vad": the probability is the first new sample of the chunk, so a
// test writes each chunk's probability into the audio itself.
const char* kScriptedKey = "scripted_vad";

class VadTest : public ::testing::Test {
protected:
    void SetUp() override {
        coreml::registerExecutor(test::kEnergyVadKey, "*", coreml::makeFunctionExecutor([](const auto& in, const coreml::MLState*) {
                                     return test::energyVadPredict(in);
                                 }));
        coreml::registerExecutor(kScriptedKey, "*", coreml::makeFunctionExecutor([](const auto& in, const coreml::MLState*) {
                                     auto out = test::energyVadPredict(in);
                                     coreml::MLMultiArray p({1}, coreml::MLMultiArrayDataType::float32);
                                     p[0] = static_cast<double>((*in.at("audio_input").multiArrayValue())[64]);
                                     out["vad_output"] = coreml::MLFeatureValue(p);
                                     return out;
                                 }));
    }
    void TearDown() override {
        coreml::unregisterExecutor(test::kEnergyVadKey, "*");
        coreml::unregisterExecutor(kScriptedKey, "*");
    }

    coreml::MLModel bundle(const std::string& name, const std::string& metadata = test::energyVadMetadata()) {
        const fs::path p = dir_ / (name + ".mlmodelc");
        fs::create_directories(p);
        zov::atomicWriteFile(p / "metadata.json", metadata);
        zov::atomicWriteFile(p / "coremldata.bin", "x");
        return coreml::MLModel::load(p);
    }

    // Samples whose chunks carry the given probabilities (scripted model).
    static std::vector<float> script(const std::vector<float>& probabilities) {
        std::vector<float> samples;
        for (float p : probabilities) samples.insert(samples.end(), 4096, p);
        return samples;
    }
    std::vector<VadResult> resultsFor(const std::vector<float>& probabilities) {
        std::vector<VadResult> r;
        for (float p : probabilities) r.push_back(VadResult{p, false, 0, {}});
        return r;
    }

    test::TempDir dir_;
};

TEST_F(VadTest, ChunkStepPadsCarriesStateAndContext) {
    VadManager vad(VadConfig::defaultConfig(), bundle(test::kEnergyVadKey));
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_TRUE(vad.process(std::vector<float>{}).empty());

    std::vector<float> samples(4097, 0.0f);
    for (int i = 0; i < 4097; ++i) samples[i] = 0.1f * std::sin(0.01f * i);
    const auto results = vad.process(samples);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].outputState.hiddenState[0], 2.0f);  // state travelled between chunks
    // The second chunk is sample 4096 repeated: its context is 64 copies.
    for (float v : results[1].outputState.context) ASSERT_EQ(v, samples[4096]);
    // The model saw the first chunk's last 64 samples as context.
    EXPECT_EQ(results[1].outputState.cellState[0], samples[4096 - 64]);
    EXPECT_EQ(results[0].probability, test::kEnergyVadSpeech);
    EXPECT_TRUE(results[0].isVoiceActive);

    std::vector<float> longer(5000);
    for (int i = 0; i < 5000; ++i) longer[i] = float(i);
    const auto cut = vad.processChunk(longer);
    EXPECT_EQ(cut.outputState.context.front(), 4032.0f);
    EXPECT_EQ(cut.outputState.context.back(), 4095.0f);
    const auto empty = vad.processChunk({});
    EXPECT_EQ(empty.probability, test::kEnergyVadSilence);
    EXPECT_EQ(empty.outputState.context, std::vector<float>(64, 0.0f));

    // Exactly the threshold is voice-active.
    VadManager scripted(VadConfig{test::kEnergyVadSilence, false, coreml::MLComputeUnits::cpuOnly},
                        bundle(kScriptedKey));
    EXPECT_TRUE(scripted.processChunk(std::vector<float>(4096, test::kEnergyVadSilence)).isVoiceActive);

    VadManager none(VadConfig::defaultConfig(), coreml::MLModel{});
    EXPECT_FALSE(none.isAvailable());
    try {
        none.processChunk(samples);
        FAIL();
    } catch (const VadError& e) {
        EXPECT_EQ(e.kind(), VadError::Case::notInitialized);
        EXPECT_STREQ(e.what(), "VAD system not initialized");
    }
}

TEST_F(VadTest, OutputsAreFoundByNameThenBySubstring) {
    std::string metadata = test::energyVadMetadata();
    auto rename = [&](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    auto runWith = [&](const std::string& key, std::map<std::string, std::string> outputs) {
        coreml::registerExecutor(key, "*", coreml::makeFunctionExecutor([outputs](const auto& in, const coreml::MLState*) {
                                     auto base = test::energyVadPredict(in);
                                     std::map<std::string, coreml::MLFeatureValue> out;
                                     for (const auto& [from, to] : outputs) out[to] = base.at(from);
                                     return out;
                                 }));
        std::string md = metadata;
        for (const auto& [from, to] : outputs) md = rename(md, "\"" + from + "\"", "\"" + to + "\"");
        VadManager vad(VadConfig::defaultConfig(), bundle(key, md));
        auto result = vad.processChunk(std::vector<float>(4096, 0.5f));
        coreml::unregisterExecutor(key, "*");
        return result;
    };
    const auto found = runWith("renamed_vad", {{"vad_output", "Model/VAD_OUTPUT_0"},
                                               {"new_hidden_state", "x_new_hidden_state"},
                                               {"new_cell_state", "NEW_CELL_STATE"}});
    EXPECT_EQ(found.probability, test::kEnergyVadSpeech);
    EXPECT_EQ(found.outputState.hiddenState[0], 1.0f);

    try {
        runWith("broken_vad", {{"vad_output", "probability"},
                               {"new_hidden_state", "new_hidden_state"},
                               {"new_cell_state", "new_cell_state"}});
        FAIL();
    } catch (const VadError& e) {
        EXPECT_EQ(e.kind(), VadError::Case::modelProcessingFailed);
        EXPECT_STREQ(e.what(), "Model processing failed: Model processing failed: No VAD output");
    }
}

TEST_F(VadTest, SegmentationRules) {
    VadManager vad(VadConfig::defaultConfig(), coreml::MLModel{});
    const auto defaults = VadSegmentationConfig::defaultConfig();
    auto segments = [&](const std::vector<float>& p, std::int64_t total, const VadSegmentationConfig& c) {
        std::vector<std::pair<double, double>> out;
        for (const auto& s : vad.segmentSpeech(resultsFor(p), total, c)) out.emplace_back(s.startTime, s.endTime);
        return out;
    };
    using Segs = std::vector<std::pair<double, double>>;
    EXPECT_EQ(segments(std::vector<float>(10, 0.9f), 40960, defaults), (Segs{{0.0, 2.56}}));
    EXPECT_TRUE(segments({}, 100, defaults).empty());
    EXPECT_TRUE(segments({0.9f}, 0, defaults).empty());

    // Ends on the fourth quiet chunk; the end is the first quiet chunk plus padding.
    {
        std::vector<float> p = {0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f};
        auto s = segments(p, 11 * 4096, defaults);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_DOUBLE_EQ(s[0].first, (4096 - 1600) / 16000.0);
        EXPECT_DOUBLE_EQ(s[0].second, (3 * 4096 + 1600) / 16000.0);
        EXPECT_DOUBLE_EQ(s[1].first, (9 * 4096 - 1600) / 16000.0);
        EXPECT_DOUBLE_EQ(s[1].second, 11 * 4096 / 16000.0);
        // Three quiet chunks are not enough; a chunk equal to the negative
        // threshold (0.85 - 0.15 in float, just above 0.7) is not quiet.
        const float negative = 0.85f - 0.15f;
        std::vector<float> q = {0.9f, 0.1f, 0.1f, 0.1f, negative, 0.9f, 0.1f};
        EXPECT_EQ(segments(q, 7 * 4096, defaults).size(), 1u);
    }
    // A single speech chunk still makes a segment.
    EXPECT_EQ(segments({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 6 * 4096, defaults).size(), 1u);
    // Short pause with large padding: the two segments touch.
    {
        auto c = defaults;
        c.minSilenceDuration = 0.25;
        c.speechPadding = 0.3;
        auto s = segments({0.9f, 0.9f, 0.1f, 0.1f, 0.9f, 0.9f}, 6 * 4096, c);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_DOUBLE_EQ(s[0].second, 3 * 4096 / 16000.0);
        EXPECT_DOUBLE_EQ(s[1].first, 3 * 4096 / 16000.0);
    }
    // A long speech splits at its longest pause whose lowest probability is at most 0.3.
    {
        std::vector<float> p(80, 0.9f);
        p[10] = 0.5f;  // pause 1: one chunk, lowest 0.5 (not a preferred split)
        p[20] = 0.2f;  // pause 2: two chunks, lowest 0.2
        p[21] = 0.25f;
        p[30] = 0.1f;  // pause 3: one chunk
        auto s = segments(p, 80 * 4096, defaults);
        ASSERT_GE(s.size(), 2u);
        EXPECT_DOUBLE_EQ(s[0].second, (20 * 4096 + 1600) / 16000.0);
        EXPECT_DOUBLE_EQ(s[1].first, (22 * 4096 - 1600) / 16000.0);
        auto unlimited = defaults;
        unlimited.maxSpeechDuration = INFINITY;
        EXPECT_EQ(segments(p, 80 * 4096, unlimited).size(), 1u);
    }
    // An explicit negative threshold sets both thresholds.
    auto c = defaults;
    c.negativeThreshold = 0.35f;
    EXPECT_EQ(vad.thresholds(c), std::make_pair(0.5f, 0.35f));
    EXPECT_EQ(segments({0.5f, 0.4f}, 8192, c).size(), 1u);
    c.maxSpeechDuration = 0;
    EXPECT_THROW(c.validate(), std::invalid_argument);
}

TEST_F(VadTest, StreamingEvents) {
    VadManager vad(VadConfig::defaultConfig(), bundle(kScriptedKey));
    VadSegmentationConfig dictation{0.15, 0.8, 14, 0.1, 0.3, 0.35f, 0.15f, 0.098, true};
    auto state = vad.makeStreamState();
    std::vector<std::optional<VadStreamEvent>> events;
    const std::vector<float> p = {0.1f, 0.1f, 0.6f, 0.4f, 0.2f, 0.9f, 0.2f, 0.2f, 0.4f, 0.2f, 0.2f, 0.2f};
    for (float v : p) {
        auto r = vad.processStreamingChunk(std::vector<float>(4096, v), state, dictation, true, 2);
        EXPECT_EQ(r.probability, v);
        state = r.state;
        events.push_back(r.event);
    }
    ASSERT_TRUE(events[2]);
    EXPECT_TRUE(events[2]->isStart());
    EXPECT_EQ(events[2]->sampleIndex, 6592);
    EXPECT_DOUBLE_EQ(*events[2]->time, 0.41);
    // Quiet from chunk 6 (chunk 8 sits between the thresholds and only ages
    // the pause); the end comes on chunk 10 and points 1,600 past chunk 6.
    for (int i = 0; i < 12; ++i) {
        if (i == 2 || i == 10) continue;
        EXPECT_FALSE(events[i]) << i;
    }
    ASSERT_TRUE(events[10]);
    EXPECT_TRUE(events[10]->isEnd());
    EXPECT_EQ(events[10]->sampleIndex, 6 * 4096 + 1600);
    EXPECT_EQ(state.processedSamples, 12 * 4096);

    // A pause exactly the minimum silence long ends the segment: the pause
    // counts from the end of the first quiet chunk, and 4 x 3,200 samples are 0.8 s.
    auto exact = vad.makeStreamState();
    std::vector<bool> ends;
    for (float v : {0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}) {
        auto r = vad.processStreamingChunk(std::vector<float>(3200, v), exact, dictation, false, 2);
        exact = r.state;
        ends.push_back(r.event && r.event->isEnd());
    }
    EXPECT_EQ(ends, (std::vector<bool>{false, false, false, false, false, true}));

    // First chunk: start at 0. A short last chunk advances by its real length.
    auto first = vad.processStreamingChunk(std::vector<float>(4096, 0.9f), vad.makeStreamState(), dictation, true, 2);
    ASSERT_TRUE(first.event);
    EXPECT_EQ(first.event->sampleIndex, 0);
    EXPECT_EQ(*first.event->time, 0.0);
    auto tail = vad.processStreamingChunk(std::vector<float>(100, 0.9f), first.state, dictation, false, 2);
    EXPECT_EQ(tail.state.processedSamples, 4196);
    // Index 800 at one decimal: 0.05 s rounds half away from zero to 0.1.
    auto quiet = vad.processStreamingChunk(std::vector<float>(2400, 0.1f), vad.makeStreamState(), dictation, true, 1);
    auto loud = vad.processStreamingChunk(std::vector<float>(4096, 0.9f), quiet.state, dictation, true, 1);
    ASSERT_TRUE(loud.event && loud.event->isStart());
    EXPECT_EQ(loud.event->sampleIndex, 800);
    EXPECT_EQ(*loud.event->time, 0.1);
    auto noSeconds = vad.processStreamingChunk(std::vector<float>(4096, 0.9f), vad.makeStreamState(), dictation, false, 2);
    EXPECT_FALSE(noSeconds.event->time);
}

// Speech clips separated by silences of known length, through the energy model.
TEST_F(VadTest, FindsSpeechInFilesAndStreamsAtChunkBoundaries) {
    test::TempDir dir;
    test::speak("hello there", dir / "a.wav");
    test::speak("good morning everyone", dir / "b.wav");
    const auto s = [&](const char* n) { return test::q(dir / n); };
    test::run("sox " + s("a.wav") + " -r 16000 " + s("a16.wav"));
    test::run("sox " + s("b.wav") + " -r 16000 " + s("b16.wav"));
    test::run("sox -n -r 16000 -c 1 -b 16 " + s("one.wav") + " trim 0 1.0");
    test::run("sox -n -r 16000 -c 1 -b 16 " + s("two.wav") + " trim 0 2.0");
    test::run("sox " + s("one.wav") + " " + s("a16.wav") + " " + s("two.wav") + " " + s("b16.wav") + " " + s("one.wav") +
              " " + s("all.wav"));
    const auto samples = AudioConverter().resampleAudioFile(dir / "all.wav");

    // Where the energy model will hear speech, chunk by chunk.
    std::vector<bool> loud;
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
        double sum = 0;
        const std::size_t n = std::min<std::size_t>(4096, samples.size() - at);
        for (std::size_t i = 0; i < 4096; ++i) {
            const double v = samples[at + std::min(i, n - 1)];
            sum += v * v;
        }
        loud.push_back(std::sqrt(sum / 4096) >= test::kEnergyVadRms);
    }
    // Group loud chunks separated by fewer than four quiet ones.
    std::vector<std::pair<int, int>> regions;  // first and last loud chunk
    for (int i = 0; i < static_cast<int>(loud.size()); ++i) {
        if (!loud[i]) continue;
        if (!regions.empty() && i - regions.back().second <= 3) {
            regions.back().second = i;
        } else {
            regions.emplace_back(i, i);
        }
    }
    ASSERT_EQ(regions.size(), 2u);
    // The first clip begins 1 s in: chunk 3 holds its first samples.
    EXPECT_GE(regions[0].first, 3);
    EXPECT_LE(regions[0].first, 4);

    VadManager vad(VadConfig::defaultConfig(), bundle(test::kEnergyVadKey));
    const auto segments = vad.segmentSpeech(samples, VadSegmentationConfig::defaultConfig());
    ASSERT_EQ(segments.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(segments[k].startSample(16000), regions[k].first * 4096 - 1600) << k;
        EXPECT_EQ(segments[k].endSample(16000),
                  std::min<std::int64_t>((regions[k].second + 1) * 4096 + 1600, samples.size()))
            << k;
    }
    EXPECT_EQ(vad.process(dir / "all.wav").size(), loud.size());
    const auto pieces = vad.segmentSpeechAudio(samples, VadSegmentationConfig::defaultConfig());
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(static_cast<std::int64_t>(pieces[0].size()), segments[0].sampleCount(16000));

    // The same audio streamed in 4,096-sample chunks with the dictation settings.
    VadSegmentationConfig dictation{0.15, 0.8, 14, 0.1, 0.3, 0.35f, 0.15f, 0.098, true};
    auto state = vad.makeStreamState();
    std::vector<VadStreamEvent> events;
    std::vector<int> eventChunks;
    for (std::size_t at = 0, k = 0; at < samples.size(); at += 4096, ++k) {
        const std::size_t n = std::min<std::size_t>(4096, samples.size() - at);
        auto r = vad.processStreamingChunk(std::span<const float>(samples).subspan(at, n), state, dictation, true, 2);
        state = r.state;
        if (r.event) {
            events.push_back(*r.event);
            eventChunks.push_back(static_cast<int>(k));
        }
    }
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(events[0].isStart());
    EXPECT_EQ(events[0].sampleIndex, regions[0].first * 4096 - 1600);
    EXPECT_TRUE(events[1].isEnd());
    EXPECT_EQ(events[1].sampleIndex, (regions[0].second + 1) * 4096 + 1600);
    EXPECT_EQ(eventChunks[1], regions[0].second + 5);
    EXPECT_TRUE(events[2].isStart());
    EXPECT_EQ(events[2].sampleIndex, regions[1].first * 4096 - 1600);
    EXPECT_DOUBLE_EQ(*events[2].time, std::round((regions[1].first * 4096 - 1600) / 160.0) / 100);
}

TEST_F(VadTest, LoadsThroughTheModelCacheWithoutTheNetwork) {
    const fs::path base = dir_ / "base";
    const fs::path folder = base / "Models" / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    fs::create_directories(folder);
    zov::atomicWriteFile(folder / "metadata.json", test::energyVadMetadata());
    zov::atomicWriteFile(folder / "coremldata.bin", "x");
    ModelHub::setOfflineMode(true);
    VadManager vad(VadConfig::defaultConfig(), base);
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_EQ(vad.processChunk(std::vector<float>(4096, 0.2f)).probability, test::kEnergyVadSpeech);
}

}  // namespace
}  // namespace zov::speech
