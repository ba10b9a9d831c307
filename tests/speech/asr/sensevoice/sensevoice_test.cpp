// SenseVoice: tags, their scores, and the recogniser end to end on
// tone-coded stand-ins fetched from the loopback hub.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/log/log.hpp"
#include "speech/asr/sensevoice/manager.hpp"
#include "speech/runtime/asr_error.hpp"
#include "tests/plugins/sensevoice_standin.hpp"
#include "tests/speech/asr/hub_home.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace sv = zov::testing::sensevoice;
using nlohmann::json;
const std::string W = "\xE2\x96\x81";
const std::string kRepo = "PexlaInference/sensevoice-small-coreml";

json vocabularyArray() {
    json v = json::array();
    for (int id = 0; id < 50; ++id) v.push_back("<unused" + std::to_string(id) + ">");
    v[0] = "<blank>";
    v[1] = W + "the";
    v[2] = W + "cat";
    v[3] = "s";
    v[4] = W + "sat";
    v[40] = "<|zh|>";
    v[41] = "<|en|>";
    v[42] = "<|NEUTRAL|>";
    v[43] = "<|HAPPY|>";
    v[44] = "<|Speech|>";
    v[45] = "<|BGM|>";
    v[46] = "<|withitn|>";
    v[47] = "<|woitn|>";
    v[48] = "<|en|>";  // a second id for a name: the lower one counts
    v[49] = "<|EMO_UNKNOWN|>";
    return v;
}

json query() {
    return {{"language:0", 41}, {"runner_up", 40}, {"emotion", 42}, {"event", 44}, {"textnorm:15", 47},
            {"textnorm:14", 46}};
}

const std::vector<sv::Stretch> kScript = {{std::nullopt, 2}, {1, 3}, {std::nullopt, 1}, {2, 2}, {3, 2},
                                          {std::nullopt, 2}, {4, 3}, {std::nullopt, 285}};  // 300 frames

TEST(SenseVoiceTags, RawTextToTagsTextAndLanguage) {
    struct Case {
        std::string raw;
        std::vector<std::string> tags;
        std::optional<std::string> language;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"<|en|><|NEUTRAL|><|Speech|><|woitn|> hello there ", {"en", "NEUTRAL", "Speech", "woitn"}, "en", "hello there"},
        {"<|HAPPY|><|Speech|><|yue|>hi", {"HAPPY", "Speech", "yue"}, "yue", "hi"},
        {"<|HAPPY|><|Speech|> hi", {"HAPPY", "Speech"}, "HAPPY", "hi"},
        {" plain\t", {}, std::nullopt, "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto t = SenseVoiceTagScoring::parseRawText(c.raw);
        EXPECT_EQ(t.tags, c.tags);
        EXPECT_EQ(t.language, c.language);
        EXPECT_EQ(t.text, c.text);
    }
}

TEST(SenseVoiceTags, CandidatesAndScores) {
    Vocabulary v;
    const json array = vocabularyArray();
    for (const auto& [i, piece] : array.items()) v[std::stoll(i)] = piece.get<std::string>();
    const SenseVoiceTagScoring::Candidates c(v);
    using P = SenseVoiceTagScoring::Candidate;
    EXPECT_EQ(c.language, (std::vector<P>{{40, "zh"}, {41, "en"}}));
    EXPECT_EQ(c.emotion, (std::vector<P>{{43, "HAPPY"}, {42, "NEUTRAL"}, {49, "EMO_UNKNOWN"}}));
    EXPECT_EQ(c.event, (std::vector<P>{{44, "Speech"}, {45, "BGM"}}));
    EXPECT_TRUE(SenseVoiceTagScoring::Candidates(Vocabulary{{1, "<|en|>"}}).emotion.empty());

    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> row(50, 0.0f);
    row[43] = inf;  // left out
    row[42] = 1;
    row[49] = std::nanf("");  // left out
    auto s = SenseVoiceTagScoring::score(row, c.emotion);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], (SenseVoiceTagScore{"NEUTRAL", 1.0f}));
    row[44] = 2;
    row[45] = 2;
    s = SenseVoiceTagScoring::score(row, c.event);  // equal probabilities keep candidate order
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].tag, "Speech");
    EXPECT_FLOAT_EQ(s[1].probability, 0.5f);
    EXPECT_TRUE(SenseVoiceTagScoring::score(std::vector<float>(10, 0.0f), c.event).empty());  // ids outside the row
    EXPECT_EQ(SenseVoiceConfig::pickBucket(100), 128);
    EXPECT_EQ(SenseVoiceConfig::pickBucket(129), 256);
    EXPECT_EQ(SenseVoiceConfig::pickBucket(5000), 1800);
}

class SenseVoiceHub : public ::testing::Test {
protected:
    void SetUp() override {
        sv::registerExecutors();
        for (const std::string name : {"SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32"})
            for (const auto& [path, metadata] : sv::bundles({.encoderName = name, .query = query()}))
                hub_.addBundle(kRepo, path, metadata, 64);
        hub_.addFile(kRepo, "vocab.json", vocabularyArray().dump(), false);
    }
    fs::path folder() const { return home_.modelsRoot() / "sensevoice-small"; }
    SenseVoiceManager local(const sv::RepositoryOptions& options, const json& vocabulary = vocabularyArray()) {
        fs::remove_all(folder());
        sv::writeRepository(folder(), vocabulary, options);
        return SenseVoiceManager(SenseVoiceModels::load(folder(), SenseVoiceEncoderPrecision::fp16));
    }

    test::TestHub hub_;
    test::HubHome home_{hub_};
};

TEST_F(SenseVoiceHub, TranscribesWithTagsLanguageAndScores) {
    auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8);
    EXPECT_TRUE(home_.env().logged("Loaded SenseVoice (encoder: int8, vocab: 50)"));
    const auto samples = sv::render(kScript);
    const auto result = manager.transcribeDetailed(samples);
    EXPECT_EQ(result.text, "the cats sat");
    EXPECT_EQ(result.tags, (std::vector<std::string>{"en", "NEUTRAL", "Speech", "woitn"}));
    EXPECT_EQ(result.language, "en");
    ASSERT_EQ(result.scores.language.size(), 2u);
    EXPECT_EQ(result.scores.language[0].tag, "en");
    EXPECT_NEAR(result.scores.language[0].probability, 1 / (1 + std::exp(-2.0)), 1e-4);
    EXPECT_EQ(result.emotion()->tag, "NEUTRAL");
    EXPECT_EQ(result.event()->tag, "Speech");
    // 300 feature frames are padded to 512, with their true length beside them.
    EXPECT_EQ(sv::seen().speechFrames.load(), 512);
    EXPECT_EQ(sv::seen().speechLength.load(), 300);

    const auto file = test::audioFile(home_.env().root(), "clip", samples, "mp3", 22050);
    EXPECT_EQ(manager.transcribe(file), "the cats sat");
}

TEST_F(SenseVoiceHub, AcceptedLengthsAndTruncation) {
    auto small = local({.speechFrames = {256, 128}, .query = query()});
    EXPECT_EQ(small.encoderFrameCounts(), (std::vector<int>{128, 256}));
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    EXPECT_EQ(small.transcribe(sv::render(kScript)), "the cats sat");
    EXPECT_EQ(sink->matching("Audio exceeds max length; truncating 300 \u2192 256 frames").size(), 1u);
    EXPECT_EQ(sv::seen().speechFrames.load(), 256);

    auto ranged = local({.rangeShapes = true, .query = query()});
    EXPECT_EQ(ranged.encoderFrameCounts(), (std::vector<int>{128, 256, 512, 1024, 1800}));

    // A vocabulary without emotion names: no emotion scores, no emotion.
    json noEmotions = vocabularyArray();
    noEmotions[42] = "<|other42|>";
    noEmotions[43] = "<|other43|>";
    noEmotions[49] = "<|other49|>";
    auto plain = local({.query = query()}, noEmotions);
    const auto r = plain.transcribeDetailed(sv::render(kScript));
    EXPECT_FALSE(r.emotion().has_value());
    EXPECT_EQ(r.event()->tag, "Speech");
}

TEST_F(SenseVoiceHub, VocabularyShapesAndMissingFiles) {
    json object = json::object();
    const json array = vocabularyArray();
    for (const auto& [i, piece] : array.items()) object[i] = piece;
    object["note"] = "skipped";
    fs::remove_all(folder());
    sv::writeRepository(folder(), object, {.query = query()});
    const auto fromObject = SenseVoiceModels::load(folder(), SenseVoiceEncoderPrecision::fp16).vocabulary;
    sv::writeRepository(folder(), vocabularyArray(), {.query = query()});
    EXPECT_EQ(fromObject, SenseVoiceModels::load(folder(), SenseVoiceEncoderPrecision::fp16).vocabulary);

    auto message = [&](SenseVoiceEncoderPrecision p) -> std::string {
        try {
            SenseVoiceModels::load(folder(), p);
        } catch (const ASRError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(message(SenseVoiceEncoderPrecision::fp32), "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_fp32");
    std::ofstream(folder() / "vocab.json") << "[1, 2]";
    EXPECT_EQ(message(SenseVoiceEncoderPrecision::fp16),
              "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder(), SenseVoiceEncoderPrecision::int8));
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder(), SenseVoiceEncoderPrecision::fp16));
}

}  // namespace
}  // namespace zov::speech
