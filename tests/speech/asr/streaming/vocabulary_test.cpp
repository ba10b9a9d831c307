// The streaming Unified recogniser with a custom vocabulary: the CTC tone
// models (served by the loopback hub) rescore each committed 15 s segment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "speech/asr/boosting/ctc_models.hpp"
#include "speech/asr/boosting/ctc_tokenizer.hpp"
#include "speech/asr/streaming/unified/streaming_manager.hpp"
#include "tests/speech/asr/boosting/ctc_tone.hpp"
#include "tests/speech/asr/streaming/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using std::nullopt;

TEST(StreamingUnifiedVocabulary, CommitsRescoredWordsAtFifteenSeconds) {
    const std::string repo = "PexlaInference/parakeet-ctc-110m-coreml";
    zov::test::TestHub hub;
    zov::test::HubEnvironment env(hub);
    std::optional<std::string> oldHome;
    if (const char* h = std::getenv("HOME")) oldHome = h;
    ::setenv("HOME", (env.root() / "home").c_str(), 1);
    registerToneCtcExecutors();
    hub.addBundle(repo, "MelSpectrogram.mlmodelc", melMetadata());
    hub.addBundle(repo, "AudioEncoder.mlmodelc", encoderMetadata(toneVocabularySize() + 1));
    hub.addFile(repo, "vocab.json", toneVocabJson().dump(), false);
    hub.addFile(repo, "tokenizer.json", toneTokenizerJson().dump(), false);
    VocabularyRescorer::Config::resetCachedDefaultsForTesting();
    auto folder = CtcModels::download(nullopt, CtcModelVariant::ctc110m, false);
    auto ctc = CtcModels::load(folder, CtcModelVariant::ctc110m);
    auto tok = CtcTokenizer::load(folder);

    // The recogniser's vocabulary hears "k" as "c" and starts a word at "j".
    TempDir dir;
    tone::UnifiedSpec spec;
    std::map<long long, std::string> pieces{{0, "<unk>"}, {1, "\xE2\x96\x81"}};
    for (char c : kToneLetters) pieces[letterId(c)] = std::string(1, c);
    pieces[letterId('k')] = "c";
    pieces[letterId('j')] = "\xE2\x96\x81j";
    pieces[capitalIId()] = "\xE2\x96\x81I";
    spec.vocabulary = pieces;
    tone::writeUnifiedRepository(dir.path(), spec);
    StreamingUnifiedAsrManager m(nullopt, UnifiedConfig::parakeetEnglish(70, 13, 13));
    m.loadModels(dir.path());
    CustomVocabularyContext vocabulary;
    for (const char* t : {"Kubernetes", "Nightjar"}) vocabulary.terms.emplace_back(t);
    m.configureVocabularyBoosting(vocabulary, ctc, nullopt, VocabularyBoostingSession::Thresholds::defaultThresholds());

    std::vector<std::optional<int>> frames(3);
    auto say = [&](const std::vector<int>& ids) {
        for (int id : ids) {
            frames.push_back(id);
            frames.push_back(std::nullopt);
        }
        frames.push_back(std::nullopt);
    };
    // Said twice: the first sentence ends before 15 s, the second after.
    for (int i = 0; i < 2; ++i) {
        say({capitalIId()});
        for (const char* w : {"deploy", "to", "kubernetes", "every", "nightjar"}) say(tok->encode(w));
        frames.resize(frames.size() + 30);
    }
    frames.resize(static_cast<size_t>(20000 / 80));
    const auto audio = tone::synthesize(frames);
    std::vector<std::string> partials;
    m.setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
    const size_t fifteen = 15 * 16000;
    m.appendAudio(pcm(std::span<const float>(audio.data(), fifteen - 16000)));
    m.processBufferedAudio();
    EXPECT_EQ(m.getPartialTranscript().find("Kubernetes"), std::string::npos) << m.getPartialTranscript();
    m.appendAudio(pcm(std::span<const float>(audio.data() + fifteen - 16000, 16000)));
    m.processBufferedAudio();
    EXPECT_EQ(m.getPartialTranscript().rfind("I deploy to Kubernetes every Nightjar", 0), 0u) << m.getPartialTranscript();
    EXPECT_FALSE(m.consumeVocabularyReplacements().empty());
    m.appendAudio(pcm(std::span<const float>(audio.data() + fifteen, audio.size() - fifteen)));
    EXPECT_EQ(m.finish(), "I deploy to Kubernetes every Nightjar I deploy to Kubernetes every Nightjar");

    unregisterToneCtcExecutors();
    if (oldHome) ::setenv("HOME", oldHome->c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
}  // namespace zov::speech
