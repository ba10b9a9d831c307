// A window rescored against a custom vocabulary: the CTC tone models (from
// the loopback hub) hear the terms in the window's own audio.
#include <gtest/gtest.h>

#include "speech/asr/boosting/ctc_models.hpp"
#include "speech/asr/boosting/ctc_tokenizer.hpp"
#include "tests/speech/asr/boosting/ctc_tone.hpp"
#include "tests/speech/asr/streaming/sliding/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using zov::test::ScopedHome;
using std::nullopt;

TEST(SlidingWindowVocabulary, AMisspokenTermIsReplaced) {
    const std::string repo = "PexlaInference/parakeet-ctc-110m-coreml";
    zov::test::TestHub hub;
    zov::test::HubEnvironment env(hub);
    ScopedHome home(env.root() / "home");
    registerToneCtcExecutors();
    hub.addBundle(repo, "MelSpectrogram.mlmodelc", melMetadata());
    hub.addBundle(repo, "AudioEncoder.mlmodelc", encoderMetadata(toneVocabularySize() + 1));
    hub.addFile(repo, "vocab.json", toneVocabJson().dump(), false);
    hub.addFile(repo, "tokenizer.json", toneTokenizerJson().dump(), false);
    VocabularyRescorer::Config::resetCachedDefaultsForTesting();
    const auto folder = CtcModels::download(nullopt, CtcModelVariant::ctc110m, false);
    const auto ctc = CtcModels::load(folder, CtcModelVariant::ctc110m);
    const auto tokenizer = CtcTokenizer::load(folder);

    // The recogniser hears "k" as "c".
    TempDir dir;
    std::map<long long, std::string> pieces{{0, "<unk>"}, {1, "\xE2\x96\x81"}};
    for (char c : kToneLetters) pieces[letterId(c)] = std::string(1, c);
    pieces[letterId('k')] = "c";
    pieces[capitalIId()] = "\xE2\x96\x81I";
    SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
    m.loadModels(toneModels(dir.path(), AsrModelVersion::v3, [&](tone::RepositorySpec& spec) {
        spec.vocabulary = tone::fullVocabulary(AsrModelVersion(AsrModelVersion::v3).blankId(), pieces);
    }));
    CustomVocabularyContext vocabulary;
    vocabulary.terms.emplace_back("Kubernetes");
    m.configureVocabularyBoosting(vocabulary, ctc, nullopt, VocabularyBoostingSession::Thresholds::defaultThresholds());
    EXPECT_TRUE(env.logged("Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));

    std::vector<std::optional<int>> frames(3);
    auto say = [&](const std::vector<int>& ids) {
        for (int id : ids) {
            frames.push_back(id);
            frames.push_back(nullopt);
        }
        frames.push_back(nullopt);
    };
    say({capitalIId()});
    for (const char* w : {"deploy", "to", "kubernetes", "today"}) say(tokenizer->encode(w));
    frames.resize(frames.size() + 10);

    auto updates = m.transcriptionUpdates();
    m.startStreaming(AudioSource::microphone);
    for (const auto& b : monoBuffers(tone::synthesize(frames))) m.streamAudio(b);
    EXPECT_EQ(m.finish(), "I deploy to Kubernetes today");
    auto update = updates.tryNext();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->text, "I deploy to Kubernetes today");
    ASSERT_TRUE(update->ctcAppliedTerms);
    EXPECT_EQ(*update->ctcAppliedTerms, std::vector<std::string>{"Kubernetes"});
    ASSERT_TRUE(update->ctcReplacements);
    EXPECT_EQ(update->ctcReplacements->front().originalWord, "cubernetes");
    ASSERT_TRUE(update->ctcDetectedTerms);
    // The tokens are the decoder's own, not the rescored text.
    std::string raw;
    for (const auto& t : update->tokens()) raw += t;
    EXPECT_NE(raw.find("cubernetes"), std::string::npos);

    unregisterToneCtcExecutors();
}

}  // namespace
}  // namespace zov::speech
