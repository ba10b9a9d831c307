// The Canary keyword booster on the tone CTC models from the loopback hub.
#include <gtest/gtest.h>

#include "speech/asr/canary/keyword_booster.hpp"
#include "tests/speech/asr/boosting/ctc_tone.hpp"
#include "tests/speech/asr/hub_home.hpp"

namespace zov::speech {
namespace {

using namespace zov::speech::testing;
const std::string kKeywordBoosterRepo = "PexlaInference/parakeet-ctc-110m-coreml";

class Booster : public ::testing::Test {
protected:
    void SetUp() override {
        registerToneCtcExecutors();
        // The booster's spotter takes 1,024 as the blank: the last of 1,025 outputs.
        hub_.addBundle(kKeywordBoosterRepo, "MelSpectrogram.mlmodelc", melMetadata());
        hub_.addBundle(kKeywordBoosterRepo, "AudioEncoder.mlmodelc", encoderMetadata(1025));
        hub_.addFile(kKeywordBoosterRepo, "vocab.json", toneVocabJson().dump(), false);
        hub_.addFile(kKeywordBoosterRepo, "tokenizer.json", toneTokenizerJson().dump(), false);
        booster_ = std::make_unique<CanaryKeywordBooster>(CanaryKeywordBooster::load(-8.0f, 0.6f, false, -8.0f));
    }
    void TearDown() override { unregisterToneCtcExecutors(); }

    // Tone audio of the words said, with `silenceBefore` and `silenceAfter` silent frames around them.
    std::vector<float> say(const std::vector<std::string>& said, int silenceBefore = 3, int silenceAfter = 3) const {
        std::vector<std::optional<int>> frames(static_cast<std::size_t>(silenceBefore));
        for (const auto& word : said) {
            for (int id : booster_->tokenizer->encode(word)) {
                frames.push_back(id);
                frames.push_back(std::nullopt);
            }
            frames.insert(frames.end(), {std::nullopt, std::nullopt});
        }
        frames.resize(frames.size() + static_cast<std::size_t>(silenceAfter));
        return tone::synthesize(frames);
    }
    static CustomVocabularyContext terms(const std::vector<std::string>& texts) {
        CustomVocabularyContext ctx;
        for (const auto& t : texts) ctx.terms.emplace_back(t);
        return ctx;
    }

    test::TestHub hub_;
    test::HubHome home_{hub_};
    std::unique_ptr<CanaryKeywordBooster> booster_;
};

TEST_F(Booster, ReplacesTheMostSimilarWordsAndSkipsTermsAlreadyThere) {
    const auto audio = say({"we", "deploy", "kubernetes"});
    const auto r = booster_->boost("we  deploy cubernetes ", audio, terms({"Kubernetes", "deploy", "Nightjar"}));
    EXPECT_EQ(r.text, "we deploy Kubernetes");
    EXPECT_EQ(r.detected, (std::vector<std::string>{"Kubernetes", "deploy"}));
    EXPECT_EQ(r.applied, (std::vector<std::string>{"Kubernetes"}));
}

TEST_F(Booster, NothingHeardLeavesTheTextByteForByte) {
    const auto audio = say({"we", "deploy"});
    for (const auto& vocabulary : {terms({"Nightjar"}), terms({})}) {
        const auto r = booster_->boost("  we  deploy\tit ", audio, vocabulary);
        EXPECT_EQ(r.text, "  we  deploy\tit ");
        EXPECT_TRUE(r.detected.empty());
        EXPECT_TRUE(r.applied.empty());
    }
}

TEST_F(Booster, SimilarityBoundsAndInsertionByTime) {
    // "cubernetes" against "kubernetes": similarity 0.9.
    const auto early = say({"kubernetes"}, 3, 60);
    const auto late = say({"kubernetes"}, 200, 3);
    struct Case {
        float minSimilarity, maxSimilarity;
        bool insert;
        const std::vector<float>* audio;
        std::string transcript, expected;
    };
    const std::vector<Case> cases = {
        {0.9f, 0.97f, false, &early, "we run cubernetes", "we run Kubernetes"},  // exactly the minimum: replaced
        {0.5f, 0.9f, false, &early, "we  run cubernetes", "we run cubernetes"},  // exactly the maximum: a miss
        {0.5f, 0.9f, true, &early, "we run cubernetes", "Kubernetes we run cubernetes"},
        {0.5f, 0.9f, true, &late, "we run cubernetes", "we run cubernetes Kubernetes"},
        {0.95f, 0.97f, true, &late, "   ", ""},  // no words: nothing to insert before
    };
    for (const auto& c : cases) {
        CanaryKeywordBooster b = *booster_;
        b.minSimilarity = c.minSimilarity;
        b.maxSimilarity = c.maxSimilarity;
        b.insertOnMiss = c.insert;
        EXPECT_EQ(b.boost(c.transcript, *c.audio, terms({"Kubernetes"})).text, c.expected) << c.transcript;
    }
    // Below the floor nothing is inserted; below the minimum score nothing is detected.
    CanaryKeywordBooster b = *booster_;
    b.insertOnMiss = true;
    b.minSimilarity = 0.95f;
    b.insertScoreFloor = 1.0f;
    EXPECT_EQ(b.boost("we run", early, terms({"Kubernetes"})).applied.size(), 0u);
    b.minScore = 1.0f;
    EXPECT_TRUE(b.boost("we run", early, terms({"Kubernetes"})).detected.empty());
}

TEST_F(Booster, LongerTermsGoFirst) {
    // "blue sky" and "sky" are both heard. Taken first, "sky" would turn "ski"
    // into "sky" and leave "blue sky" nothing to do.
    const auto r = booster_->boost("blue ski", say({"blue", "sky"}), terms({"sky", "blue sky"}));
    EXPECT_EQ(r.detected, (std::vector<std::string>{"blue sky", "sky"}));
    EXPECT_EQ(r.text, "blue sky");
    EXPECT_EQ(r.applied, (std::vector<std::string>{"blue sky"}));
}

TEST_F(Booster, ATermHeardTwiceIsPlacedWhereItWasHeardBest) {
    // Said once cleanly and once with a wrong letter, the clean saying scores
    // higher: the insertion goes where it was.
    CanaryKeywordBooster b = *booster_;
    b.minScore = -40.0f;
    b.insertScoreFloor = -40.0f;
    b.minSimilarity = 0.99f;
    b.insertOnMiss = true;
    for (const bool cleanFirst : {true, false}) {
        SCOPED_TRACE(cleanFirst ? "clean first" : "clean last");
        std::vector<std::string> said{"kubernetes", "to", "run", "it", "all", "to", "run", "it", "all", "kubernetas"};
        if (!cleanFirst) std::swap(said.front(), said.back());
        const auto r = b.boost("we run", say(said), terms({"Kubernetes"}));
        EXPECT_EQ(r.detected, (std::vector<std::string>{"Kubernetes"}));
        EXPECT_EQ(r.text, cleanFirst ? "Kubernetes we run" : "we run Kubernetes");
    }
}

TEST(BoosterPieces, NormaliseAndTokenIds) {
    EXPECT_EQ(CanaryKeywordBooster::normalize("Don't, STOP!\u00BFYa?"), "dont stopya");
}

}  // namespace
}  // namespace zov::speech
