// The multilingual recogniser's custom vocabulary: surfaces, piece forms and
// candidates of the bias, and biased decoding on the stand-ins, whose
// near-miss joints put a second token three logits below the coded one.
#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "speech/runtime/environment.hpp"
#include "tests/speech/asr/multilingual/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using std::nullopt;
using Frames = std::vector<std::optional<int>>;
using Manager = StreamingNemotronMultilingualAsrManager;
using Bias = NemotronVocabularyBias;

const std::string kMark = "\xE2\x96\x81";

std::set<std::int64_t> candidateIds(Bias& bias) {
    std::set<std::int64_t> ids;
    for (const auto& c : bias.candidates()) ids.insert(c.tokenId);
    return ids;
}

TEST(MultilingualVocabularyBias, SurfacesWeightsAndPieceForms) {
    struct Case {
        std::string name;
        CustomVocabularyTerm term;
        std::vector<std::string> surfaces;
        float boost;
    };
    for (const auto& c : std::vector<Case>{
             {"two Latin letters", CustomVocabularyTerm("AI"), {}, 4.5f},
             {"two kanji", CustomVocabularyTerm("\xE6\x9D\xB1\xE4\xBA\xAC"), {"\xE6\x9D\xB1\xE4\xBA\xAC"}, 4.5f},
             {"spaces do not count", CustomVocabularyTerm("a b"), {}, 4.5f},
             {"aliases after the text", CustomVocabularyTerm("Kubernetes", nullopt, std::vector<std::string>{"k8s", "kz"}),
              {"Kubernetes", "k8s"}, 4.5f},
             {"weight 10", CustomVocabularyTerm("Kubernetes", 10.0f), {"Kubernetes"}, 4.5f},
             {"weight 5", CustomVocabularyTerm("Kubernetes", 5.0f), {"Kubernetes"}, 5.0f},
             {"weight 0", CustomVocabularyTerm("Kubernetes", 0.0f), {}, 0.0f},
             {"weight -1", CustomVocabularyTerm("Kubernetes", -1.0f), {}, -1.0f},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bias::usableSurfaces(c.term, 4.5f), c.surfaces);
        EXPECT_EQ(Bias::boostOf(c.term, 4.5f), c.boost);
    }
    EXPECT_EQ(Bias::pieceForm("New  York"), U"\u2581new\u2581york");
    EXPECT_EQ(Bias::pieceForm("Cafe\xCC\x81"), U"\u2581caf\u00e9");  // composed
    EXPECT_EQ(Bias::pieceForm("\xE6\x9D\xB1\xE4\xBA\xAC \xE9\xA7\x85"), U"\u6771\u4eac\u99c5");  // no marks after a CJK start
}

TEST(MultilingualVocabularyBias, CandidatesStartAndContinueEntries) {
    const std::map<std::int64_t, std::string> pieces{
        {1, kMark + "n"}, {2, kMark + "ne"}, {3, kMark + "New"}, {4, kMark + "y"}, {5, kMark + "yo"},
        {6, kMark + "york"}, {7, "w"}, {8, "w" + kMark}, {9, "ne"}, {10, "<en>"}, {11, kMark + "x"}};
    auto bias = Bias::make({CustomVocabularyTerm("New York")}, pieces);
    ASSERT_TRUE(bias);
    const auto fresh = bias->candidates();
    EXPECT_EQ(candidateIds(*bias), (std::set<std::int64_t>{2, 3}));  // not ▁n alone
    for (const auto& c : fresh) EXPECT_EQ(c.boost, 4.5f);

    bias->observe(2);  // ▁ne: the word goes on
    EXPECT_EQ(candidateIds(*bias), (std::set<std::int64_t>{2, 3, 7, 8}));
    bias->observe(10);  // a tag has no piece: nothing changes
    EXPECT_EQ(candidateIds(*bias), (std::set<std::int64_t>{2, 3, 7, 8}));
    bias->resetMatchState();
    bias->observe(3);  // ▁new: the next word's starts
    EXPECT_EQ(candidateIds(*bias), (std::set<std::int64_t>{2, 3, 4, 5, 6}));
    bias->observe(11);  // ▁x: the tail ends in nothing an entry holds
    EXPECT_EQ(candidateIds(*bias), (std::set<std::int64_t>{2, 3}));
    bias->resetMatchState();
    EXPECT_EQ(bias->candidates(), fresh);

    EXPECT_FALSE(Bias::make({CustomVocabularyTerm("AI"), CustomVocabularyTerm("Kube", 0.0f)}, pieces));
}

// Tones 1 ... 4 code w1 ... w4; the near-miss joints (nearMisses) put ▁ku ber net es three below them.
Frames kubernetesScript() {
    Frames frames(kChunkFrames);
    for (int i = 0; i < 4; ++i) frames[static_cast<size_t>(3 + i)] = i + 1;
    return frames;
}

TEST(MultilingualVocabularyBias, AVocabularyTermIsSpelledOnEveryLogitsPath) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const auto samples = tone::synthesize(kubernetesScript());
    auto models = [](std::set<std::string> m) {
        return [m](tone::MultilingualBundleSet& s) {
            nearMisses(s);
            s.models = m;
        };
    };
    for (const auto& [name, adjust] : std::vector<std::pair<std::string, std::function<void(tone::MultilingualBundleSet&)>>>{
             {"bare", models({"decoder", "joint"})},
             {"fused", models({"decoder_joint"})},
             {"pre-projected", models({"decoder_joint_noencproj"})},
             {"speculative", models({"decoder", "joint", "joint_noencproj_batched"})},
         }) {
        SCOPED_TRACE(name);
        MultilingualFixture f(adjust);
        f.load();
        f.manager.process(samples);
        EXPECT_EQ(f.manager.finish(), "w1 w2 w3 w4");
        f.manager.setCustomVocabulary({CustomVocabularyTerm("Kubernetes", 10.0f)});
        EXPECT_TRUE(f.manager.hasVocabularyBias());
        f.manager.process(samples);
        auto [text, timings] = f.manager.finishWithTokenTimings();
        EXPECT_EQ(text, "kubernetes");
        ASSERT_EQ(timings.size(), 4u);
        EXPECT_EQ(timings[1].token, "ber");
        // A finish forgets the match: the next stream spells it again from its start.
        f.manager.process(samples);
        EXPECT_EQ(f.manager.finish(), "kubernetes");
        f.manager.setCustomVocabulary({});
        EXPECT_FALSE(f.manager.hasVocabularyBias());
        f.manager.process(samples);
        EXPECT_EQ(f.manager.finish(), "w1 w2 w3 w4");
    }
    EXPECT_FALSE(sink->matching("Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead (a weight "
                                "that large is a CTC rescoring value, not a per-token logit bonus)")
                     .empty());
}

TEST(MultilingualVocabularyBias, AnArgMaxOnlyFolderLoadsTheLogitsDecoderWhenItCan) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const auto samples = tone::synthesize(kubernetesScript());
    {
        // Both bundles there: the loader takes the arg-max model, the vocabulary the other.
        MultilingualFixture f([](tone::MultilingualBundleSet& s) {
            nearMisses(s);
            s.models = {"decoder_joint_argmax", "decoder_joint"};
        });
        f.load();
        EXPECT_TRUE(sink->matching("Loaded decoder_joint for custom vocabulary").empty());
        f.manager.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        EXPECT_FALSE(sink->matching("Loaded decoder_joint for custom vocabulary \xE2\x80\x94 the fused-argmax (B2) path "
                                    "exposes no logits, so biased decoding uses B1")
                         .empty());
        EXPECT_FALSE(sink->matching("Custom vocabulary active: preferring the logits-producing step decoder").empty());
        f.manager.process(samples);
        EXPECT_EQ(f.manager.finish(), "kubernetes");
    }
    {
        MultilingualFixture f([](tone::MultilingualBundleSet& s) {
            nearMisses(s);
            s.models = {"decoder_joint_argmax"};
        });
        f.load();
        f.manager.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        EXPECT_FALSE(f.manager.hasVocabularyBias());
        EXPECT_FALSE(sink->matching("Custom vocabulary requires a logits-producing step decoder, but only the "
                                    "fused-argmax (decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. "
                                    "Ship the decoder_joint_noencproj or decoder_joint asset to enable it.")
                         .empty());
        f.manager.process(samples);
        EXPECT_EQ(f.manager.finish(), "w1 w2 w3 w4");
    }
}

TEST(MultilingualVocabularyBias, FlipsAreTracedOnStandardErrorWhenAsked) {
    const auto samples = tone::synthesize(kubernetesScript());
    for (const auto& [value, lines] : std::vector<std::pair<std::optional<std::string>, size_t>>{
             {"1", 4}, {"0", 0}, {"FALSE", 0}, {"", 0}, {nullopt, 0}}) {
        SCOPED_TRACE(value.value_or("unset"));
        AsrEnvironment::ScopedOverride env("PEXLAAUDIO_BIAS_LOG", value);
        Manager::resetEnvironmentCache();
        MultilingualFixture f(nearMisses);
        f.load();
        f.manager.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        ::testing::internal::CaptureStderr();
        f.manager.process(samples);
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> flips;
        std::stringstream s(err);
        for (std::string line; std::getline(s, line);)
            if (line.rfind("bias-flip: '", 0) == 0) flips.push_back(line);
        EXPECT_EQ(flips.size(), lines);
        if (!flips.empty()) {
            EXPECT_EQ(flips.front(), "bias-flip: '" + kMark + "w1'(10.0) -> '" + kMark + "ku'(7.0)");
        }
    }
    Manager::resetEnvironmentCache();
}

}  // namespace
}  // namespace zov::speech
