#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "ctc_tone.hpp"
#include "platform/base/util.hpp"
#include "speech/asr/tdt/models.hpp"
#include "speech/asr/boosting/session.hpp"
#include "tests/speech/asr/tdt/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using namespace zov::speech::testing;

const std::string kRepo = "PexlaInference/parakeet-ctc-110m-coreml";

// A hub serving the tone CTC repository, and a home folder of our own so the
// default model folder lies inside the test's temporary tree.
class ToneSession : public ::testing::Test {
protected:
    test::TestHub hub;
    test::HubEnvironment env{hub};
    std::optional<std::string> oldHome;

    void SetUp() override {
        if (const char* h = std::getenv("HOME")) oldHome = h;
        ::setenv("HOME", (env.root() / "home").c_str(), 1);
        registerToneCtcExecutors();
        hub.addBundle(kRepo, "MelSpectrogram.mlmodelc", melMetadata());
        hub.addBundle(kRepo, "AudioEncoder.mlmodelc", encoderMetadata(toneVocabularySize() + 1));
        hub.addFile(kRepo, "vocab.json", toneVocabJson().dump(), false);
        hub.addFile(kRepo, "tokenizer.json", toneTokenizerJson().dump(), false);
        VocabularyRescorer::Config::resetCachedDefaultsForTesting();
    }
    void TearDown() override {
        unregisterToneCtcExecutors();
        if (oldHome) ::setenv("HOME", oldHome->c_str(), 1);
        else ::unsetenv("HOME");
    }

    fs::path defaultFolder() const { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); }

    CtcModels models() {
        auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
        return CtcModels::load(folder, CtcModelVariant::ctc110m);
    }

    static CustomVocabularyContext terms(const std::vector<std::string>& texts) {
        CustomVocabularyContext ctx;
        for (const auto& t : texts) ctx.terms.emplace_back(t);
        return ctx;
    }

    struct Spoken {
        std::vector<float> audio;
        std::vector<TokenTiming> tokens;
        std::string text;
    };
    // Tone audio of what was said, with the recogniser's words (written) timed to it.
    Spoken speakTones(const CtcTokenizer& tok, const std::vector<std::pair<std::string, std::string>>& words,
                      int silenceAfter = 3) {
        std::vector<std::optional<int>> frames(3);
        Spoken s;
        for (const auto& [written, said] : words) {
            const double start = static_cast<double>(frames.size()) * 0.08;
            for (int id : tok.encode(said)) {
                frames.push_back(id);  // the tone of this token id
                frames.push_back(std::nullopt);
            }
            const double end = static_cast<double>(frames.size()) * 0.08;
            s.tokens.push_back({"\xE2\x96\x81" + written, 0, start, end, 0.6f});
            s.text += (s.text.empty() ? "" : " ") + written;
            frames.push_back(std::nullopt);
            frames.push_back(std::nullopt);
        }
        frames.resize(frames.size() + static_cast<std::size_t>(silenceAfter));
        s.audio = tone::synthesize(frames);
        return s;
    }
};

TEST_F(ToneSession, RescoresTowardsTheVocabulary) {
    auto ctc = models();
    EXPECT_EQ(ctc.vocabulary.size(), static_cast<std::size_t>(toneVocabularySize()));
    EXPECT_TRUE(fs::exists(defaultFolder() / "tokenizer.json"));
    VocabularyBoostingSession session(terms({"Kubernetes", "Nightjar"}), ctc, std::nullopt,
                                      VocabularyBoostingSession::Thresholds::defaultThresholds());
    EXPECT_TRUE(env.logged("Tokenized 2 vocabulary term(s) with the CTC tokenizer"));
    ASSERT_EQ(session.vocabulary().terms.size(), 2u);
    auto tok = CtcTokenizer::load(defaultFolder());
    auto s = speakTones(*tok, {{"I", "i"}, {"deploy", "deploy"}, {"to", "to"}, {"cubernetes", "kubernetes"},
                               {"every", "every"}, {"night", "night"}, {"jar", "jar"}});
    auto out = session.rescore(s.text, s.tokens, s.audio);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->text, "I deploy to Kubernetes every Nightjar");
    EXPECT_TRUE(out->wasModified);
    EXPECT_EQ(out->detectedTerms, (std::vector<std::string>{"Kubernetes", "Nightjar"}));
    EXPECT_TRUE(env.logged("Vocabulary rescoring applied 2 replacement(s)"));
    EXPECT_TRUE(session.hasCTCRescoringCandidates(s.text, s.tokens));

    // Nothing to do and nothing heard: absent. Empty inputs: absent.
    auto plain = speakTones(*tok, {{"deploy", "deploy"}, {"every", "every"}});
    EXPECT_FALSE(session.rescore(plain.text, plain.tokens, plain.audio).has_value());
    EXPECT_FALSE(session.rescore(s.text, {}, s.audio).has_value());
    EXPECT_FALSE(session.rescore(s.text, s.tokens, {}).has_value());

    // Right words, term heard: the caller's text back, not modified.
    auto right = speakTones(*tok, {{"Kubernetes", "kubernetes"}});
    auto kept = session.rescore(right.text, right.tokens, right.audio);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->text, "Kubernetes");
    EXPECT_FALSE(kept->wasModified);
}

// The whole road: the TDT recogniser (tone plugin) writes the text and token
// timings from the audio, the session rescores them with the CTC models.
// The recogniser's vocabulary hears the tone of "k" as "c" and starts a word
// at "j", so it writes "cubernetes" and "night jar" for what was said.
TEST_F(ToneSession, RecogniserTextIsRescoredEndToEnd) {
    TempDir tdtFolder;
    auto tdt = toneModels(tdtFolder.path(), AsrModelVersion::v3, [](tone::RepositorySpec& spec) {
        std::map<long long, std::string> pieces{{0, "<unk>"}, {1, "\xE2\x96\x81"}};
        for (char c : kToneLetters) pieces[letterId(c)] = std::string(1, c);
        pieces[letterId('k')] = "c";
        pieces[letterId('j')] = "\xE2\x96\x81j";
        pieces[capitalIId()] = "\xE2\x96\x81I";
        spec.vocabulary = tone::fullVocabulary(spec.blankId, pieces);
    });
    AsrManager recogniser(ASRConfig::defaultConfig(), tdt);
    TdtDecoderState state = TdtDecoderState::make(recogniser.decoderLayerCount());

    auto ctc = models();
    auto tok = CtcTokenizer::load(defaultFolder());
    std::vector<std::optional<int>> frames(3);
    auto say = [&](const std::vector<int>& ids) {
        for (int id : ids) {
            frames.push_back(id);
            frames.push_back(std::nullopt);
        }
        frames.push_back(std::nullopt);
    };
    say({capitalIId()});
    for (const char* w : {"deploy", "to", "kubernetes", "every", "nightjar"}) say(tok->encode(w));
    frames.resize(frames.size() + 3);
    const auto audio = tone::synthesize(frames);

    auto heard = recogniser.transcribe(audio, state);
    ASSERT_EQ(heard.text, "I deploy to cubernetes every night jar");
    ASSERT_TRUE(heard.tokenTimings.has_value());

    VocabularyBoostingSession session(terms({"Kubernetes", "Nightjar"}), ctc, std::nullopt,
                                      VocabularyBoostingSession::Thresholds::defaultThresholds());
    auto out = session.rescore(heard.text, *heard.tokenTimings, audio);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->text, "I deploy to Kubernetes every Nightjar");
    auto withRescoring = heard.withRescoring(out->text, out->detectedTerms, std::nullopt, out->replacements);
    ASSERT_TRUE(withRescoring.ctcReplacements.has_value());
    EXPECT_EQ(withRescoring.ctcReplacements->size(), 2u);
}

TEST_F(ToneSession, LongAudioIsStitchedFromWindows) {
    auto ctc = models();
    CtcKeywordSpotter spotter(ctc, static_cast<int>(ctc.vocabulary.size()));
    auto tok = CtcTokenizer::load(defaultFolder());
    auto vocab = terms({"Nightjar"});
    vocab.terms[0].ctcTokenIds = tok->encode("nightjar");
    // 20 s: the word lies in the second window only (which starts at 13 s).
    auto s = speakTones(*tok, {{"nightjar", "nightjar"}}, 0);
    const std::size_t lead = 208000 + 40 * 1280;  // on a frame of the second window
    std::vector<float> audio(lead, 0.0f);
    audio.insert(audio.end(), s.audio.begin(), s.audio.end());
    audio.resize(16000 * 20, 0.0f);
    auto r = spotter.spotKeywordsWithLogProbs(audio, vocab, std::nullopt);
    EXPECT_NEAR(r.frameDuration, 0.08, 0.002);
    EXPECT_NEAR(r.totalFrames, 250, 3);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_NEAR(r.detections[0].startTime, lead / 16000.0 + 3 * 0.08, 0.2);
    EXPECT_GT(r.detections[0].score, -1.0f);
    EXPECT_TRUE(spotter.spotKeywordsWithLogProbs({}, vocab, std::nullopt).logProbs.empty());
}

TEST_F(ToneSession, CorruptEncoderIsPurgedAndFetchedAgain) {
    models();
    atomicWriteFile(defaultFolder() / "AudioEncoder.mlmodelc" / "metadata.json", "{ truncated");
    hub.clearRequests();
    auto ctc = models();  // the folder looks complete, so loading finds the fault
    EXPECT_TRUE(ctc.encoder);
    EXPECT_TRUE(env.logged("First load failed: "));
    EXPECT_EQ(test::readAll(defaultFolder() / "AudioEncoder.mlmodelc" / "metadata.json"),
              encoderMetadata(toneVocabularySize() + 1));
    EXPECT_FALSE(hub.resolveRequests().empty());
}

TEST_F(ToneSession, ForcedDownloadDeletesOnlyTheRepositoryFolder) {
    const fs::path parent = env.root() / "models";
    fs::create_directories(parent / "parakeet-ctc-110m-coreml");
    atomicWriteFile(parent / "keep.txt", "mine");
    atomicWriteFile(parent / "parakeet-ctc-110m-coreml" / "stale.bin", "old");
    // A caller's folder of another name: the repository folder beside it is what gets replaced.
    auto folder = CtcModels::download(parent / "custom", CtcModelVariant::ctc110m, true);
    EXPECT_EQ(folder, parent / "custom");
    EXPECT_TRUE(fs::exists(parent / "keep.txt"));
    EXPECT_FALSE(fs::exists(parent / "parakeet-ctc-110m-coreml" / "stale.bin"));
    EXPECT_TRUE(fs::exists(parent / "parakeet-ctc-110m-coreml" / "AudioEncoder.mlmodelc" / "coremldata.bin"));
    // Complete folder, force off: no hub call.
    hub.clearRequests();
    auto again = CtcModels::download(parent / "parakeet-ctc-110m-coreml", CtcModelVariant::ctc110m, false);
    EXPECT_EQ(again, parent / "parakeet-ctc-110m-coreml");
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(env.logged("CTC models already present at: "));
}

TEST_F(ToneSession, DirectLoadAndMissingTokenTable) {
    auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    auto direct = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    EXPECT_EQ(direct.configuration.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(direct.melSpectrogram.configuration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(env.logged("CTC encoder loaded with computeUnits: cpuAndNeuralEngine (MelSpectrogram: cpuOnly)"));
    fs::remove(folder / "vocab.json");
    try {
        CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(e.payload(), "vocab.json");
    }
}

TEST_F(ToneSession, EncoderOfAnotherWidthFailsRescoringWithAWarning) {
    hub.addBundle(kRepo, "AudioEncoder.mlmodelc", encoderMetadata(toneVocabularySize() + 5));
    auto ctc = models();
    VocabularyBoostingSession session(terms({"Kubernetes"}), ctc, std::nullopt,
                                      VocabularyBoostingSession::Thresholds::defaultThresholds());
    auto tok = CtcTokenizer::load(defaultFolder());
    auto s = speakTones(*tok, {{"cubernetes", "kubernetes"}});
    EXPECT_FALSE(session.rescore(s.text, s.tokens, s.audio).has_value());
    EXPECT_TRUE(env.logged("Vocabulary rescoring failed: "));
}

TEST_F(ToneSession, SessionConstructionAndThresholds) {
    auto ctc = models();
    // Every term already tokenised: no "Tokenized" line, but the tokenizer file is still required.
    auto pre = terms({"Kubernetes"});
    pre.terms[0].ctcTokenIds = std::vector<int>{5, 6};
    VocabularyBoostingSession ok(pre, ctc, std::nullopt, {std::nullopt, 0.4f, 0.5, -6.5f});
    EXPECT_FALSE(env.logged("Tokenized "));
    EXPECT_EQ(ok.effectiveMinSimilarity(), 0.52f);
    EXPECT_EQ(ok.effectiveCbw(), 4.5f);
    VocabularyBoostingSession high(pre, ctc, std::nullopt, {2.0f, 0.6f, 0.5, -6.5f});
    EXPECT_EQ(high.effectiveMinSimilarity(), 0.6f);
    EXPECT_EQ(high.effectiveCbw(), 2.0f);

    std::vector<std::string> many;
    for (int i = 0; i < 11; ++i) many.push_back("term" + std::string(1, static_cast<char>('a' + i)));
    VocabularyBoostingSession tier(terms(many), ctc, std::nullopt, VocabularyBoostingSession::Thresholds::defaultThresholds());
    EXPECT_EQ(tier.vocabSizeConfig().minSimilarity, 0.55f);

    VocabularyBoostingSession empty(terms({}), ctc, std::nullopt, VocabularyBoostingSession::Thresholds::defaultThresholds());
    EXPECT_TRUE(env.logged("Vocabulary boosting configured with no usable terms; rescoring will be a no-op"));

    fs::remove(defaultFolder() / "tokenizer.json");
    EXPECT_THROW(VocabularyBoostingSession(pre, ctc, std::nullopt, VocabularyBoostingSession::Thresholds::defaultThresholds()),
                 CtcTokenizer::Error);
}

TEST(SessionPieces, DetectedTermTexts) {
    auto det = [](std::string t, float score, double start) {
        return CtcKeywordSpotter::KeywordDetection{CustomVocabularyTerm(std::move(t)), score, 0, 0, 0, start, start + 1};
    };
    auto out = VocabularyBoostingSession::detectedTermTexts(
        {det("NIGHTJAR", -6.5f, 2.0), det("Nightjar", -1.0f, 1.0), det("Kubernetes", -7.0f, 0.5), det("Atlas", -6.5f, 3.0)},
        -6.5f);
    EXPECT_EQ(out, (std::vector<std::string>{"Nightjar", "Atlas"}));
}

TEST(CtcModelPieces, VariantsAndVocabularyFiles) {
    EXPECT_EQ(CtcModelVariant::fromRawValue("ctc06b"), CtcModelVariant(CtcModelVariant::ctc06b));
    EXPECT_EQ(CtcModelVariant::fromRawValue("CTC06B"), std::nullopt);
    EXPECT_EQ(CtcModelVariant(CtcModelVariant::ctc110m).displayName(), "Parakeet CTC 110M (hybrid)");
    const fs::path dir = fs::temp_directory_path() / ("vocab-ctc-" + uuidString());
    fs::create_directories(dir);
    EXPECT_THROW(CtcModels::loadVocabulary(dir), AsrModelsError);
    atomicWriteFile(dir / "vocab.json", R"({"0": "a", "x": "b", "+7": "c", "-1": "d"})");
    auto v = CtcModels::loadVocabulary(dir);
    EXPECT_EQ(v, (std::map<int, std::string>{{-1, "d"}, {0, "a"}, {7, "c"}}));
    // Another shape would mean a blank id of 0: refused.
    atomicWriteFile(dir / "vocab.json", R"(["a", "b"])");
    EXPECT_THROW(CtcModels::loadVocabulary(dir), AsrModelsError);
    atomicWriteFile(dir / "vocab.json", R"({"0": "a", "1": 2})");
    EXPECT_THROW(CtcModels::loadVocabulary(dir), AsrModelsError);
    // Files that hold no usable table name themselves.
    for (const auto& [content, fault] : std::vector<std::pair<std::string, std::string>>{
             {"", "CTC vocab.json is not JSON: "}, {"{\"0\": ", "CTC vocab.json is not JSON: "},
             {"{}", "CTC vocab.json holds no token ids: "}, {R"({"x": "a"})", "CTC vocab.json holds no token ids: "}}) {
        atomicWriteFile(dir / "vocab.json", content);
        try {
            CtcModels::loadVocabulary(dir);
            ADD_FAILURE() << content;
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.payload(), fault + (dir / "vocab.json").string());
        }
    }
    EXPECT_THROW(CtcModels::loadDirect(dir, CtcModelVariant::ctc110m), AsrModelsError);
    fs::remove_all(dir);
}

TEST(SpotterPieces, FrameArithmetic) {
    // Softmax sanitises infinite and NaN logits.
    auto lp = CtcKeywordSpotter::applyLogSoftmax({{std::numeric_limits<float>::infinity(), 0.0f, NAN}, {}}, 1, 1.0f, 0.0f);
    for (float x : lp[0]) EXPECT_FALSE(std::isnan(x));
    EXPECT_NEAR(lp[0][0], 0.0f, 1e-6);
    EXPECT_TRUE(lp[1].empty());
    auto biased = CtcKeywordSpotter::applyLogSoftmax({{0.0f, 0.0f}}, 1, 2.0f, 1.0f);
    EXPECT_NEAR(biased[0][1], std::log(0.5f) - 1.0f, 1e-6);
    const float ninf = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(CtcKeywordSpotter::combineLogProbs(ninf, ninf), ninf);
    EXPECT_NEAR(CtcKeywordSpotter::combineLogProbs(-2.0f, -2.0f), -2.0f, 1e-6);
    // 188 frames for the padded window: 100,000 samples keep 79, one sample keeps 1.
    LogProbMatrix full(188, std::vector<float>{0.0f});
    EXPECT_EQ(CtcKeywordSpotter::trimLogProbs(full, 100000).size(), 79u);
    EXPECT_EQ(CtcKeywordSpotter::trimLogProbs(full, 1).size(), 1u);
    EXPECT_EQ(CtcKeywordSpotter::trimLogProbs(full, 240000).size(), 188u);
    // Stitching: a later window shorter than the overlap only averages.
    LogProbMatrix a(30, std::vector<float>{-1.0f}), b(10, std::vector<float>{-1.0f});
    EXPECT_EQ(CtcKeywordSpotter::stitch({a, b}, 25).size(), 30u);
    LogProbMatrix c(40, std::vector<float>{-1.0f});
    EXPECT_EQ(CtcKeywordSpotter::stitch({a, {}, c}, 25).size(), 45u);
}

TEST(SpotterPieces, SpottingFromAMatrix) {
    CtcKeywordSpotter spotter(CtcModels{}, 3);
    CustomVocabularyContext vocab;
    vocab.terms = {CustomVocabularyTerm("ab", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{0, 1}),
                   CustomVocabularyTerm("abc", std::nullopt, std::nullopt, std::vector<int>{0, 1}, std::vector<int>{}),
                   CustomVocabularyTerm("abcd", std::nullopt, std::nullopt, std::vector<int>{0, 1})};
    LogProbMatrix m{{-9, -9, -9, 0}, {0, -9, -9, -9}, {-9, 0, -9, -9}, {-9, -9, -9, 0}};
    auto r = spotter.spotKeywordsFromLogProbs(m, 0.08, vocab, std::nullopt);
    ASSERT_EQ(r.detections.size(), 1u);  // "ab" too short, "abc" has empty CTC ids
    EXPECT_EQ(r.detections[0].term.text, "abcd");
    EXPECT_EQ(r.detections[0].startFrame, 1);
    EXPECT_NEAR(r.detections[0].endTime, 0.24, 1e-9);
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs({}, 0.08, vocab, std::nullopt).frameDuration, 0.0);
}

}  // namespace
}  // namespace zov::speech
