// The Norvu manager end to end against the loopback hub with HOME in a test
// folder: what the audio says about the phonemes, chunk pauses, the text front
// end and its fallback, and the inputs it refuses.
#include "speech/tts/norvu/manager.hpp"
#include "speech/tts/norvu/model_store.hpp"

#include <gtest/gtest.h>

#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "tests/speech/tts/cancelled_download.hpp"
#include "tests/speech/tts/norvu/fixtures.hpp"
#include "tests/speech/tts/styletts2/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace nv = zov::testing::norvu;
using test::norvu::errorOf;
using Kind = NorvuError::Kind;
using Frames = std::vector<std::int64_t>;

const std::vector<std::string> kWords = {"hello", "world"};

// Each id of the phonemes for three frames.
Frames framesOf(std::string_view ipa) {
    Frames out;
    for (auto id : NorvuSymbols::intersperse(NorvuSymbols::sequence(ipa))) out.insert(out.end(), 3, id);
    return out;
}

class NorvuManagerHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::norvu::registerStandIns();
        test::styletts2::registerStandIns();  // with the G2P stand-ins
        for (auto v : allNorvuVariants()) {
            const Repo repo(v == NorvuVariant::micro ? Repo::norvuMicro : Repo::norvuNano);
            for (const auto& [file, meta] : nv::allBundles(NorvuConstants::interChannels(v)))
                hub_.addBundle(repo.remotePath(), *repo.subPath() + "/" + file, meta);
        }
    }

    void publishFrontEnd(bool withLexicon) {
        static const std::string lexicon = test::styletts2::lexiconFor(kWords);  // espeak-ng once per run
        const Repo kokoro = Repo::kokoro;
        test::TempDir local;
        test::styletts2::writeG2PFolder(local.path(), {});
        test::styletts2::publishFolder(hub_, kokoro.remotePath(), local.path() / "kokoro", "");
        if (withLexicon) hub_.addFile(kokoro.remotePath(), "us_lexicon_cache.json", lexicon, false);
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    test::ScopedHome scopedHome_{env_.root() / "home"};
};

TEST_F(NorvuManagerHubTest, SpeaksIPAInBothSizes) {
    publishFrontEnd(true);
    for (auto v : allNorvuVariants()) {
        auto manager = NorvuManager::downloadAndCreate(v);
        EXPECT_TRUE(manager->isAvailable());
        EXPECT_FLOAT_EQ(manager->noiseScale(), 0.667f);
        EXPECT_FLOAT_EQ(manager->speed(), 1.0f);
        const auto audio = manager->synthesizeIPA("həˈloʊ.", 5);
        const Frames expected = framesOf("həˈloʊ.");
        EXPECT_EQ(nv::decode(audio), expected) << rawValue(v);
        EXPECT_EQ(audio.size(), expected.size() * 256);
        EXPECT_TRUE(fs::exists(env_.root() / "home/.cache/pexlaaudio/Models/norvu-v2-coreml" / rawValue(v) /
                               "synthesizer_f2048.mlmodelc/coremldata.bin"));
    }
    EXPECT_TRUE(env_.logged("Norvu nano ready \u2014 lexicon 2 entries, compute all"));
}

TEST_F(NorvuManagerHubTest, ChunksJoinWithPausesByPunctuation) {
    publishFrontEnd(true);
    auto manager = NorvuManager::downloadAndCreate(NorvuVariant::nano);
    struct Case {
        char mark;
        std::size_t pause;
    } cases[] = {{'.', 5280}, {'?', 6720}, {'a', 1920}};
    for (const auto& c : cases) {
        std::string ipa;
        for (int i = 0; i < 66; ++i) ipa += "hə ";
        ipa += std::string("lo") + c.mark + " ";
        for (int i = 0; i < 50; ++i) ipa += "ʊ";  // one long word: the cut falls after the mark
        const auto chunks =
            PhonemeChunker::chunk(ipa, 240, PhonemeChunker::defaultBoundaryPunctuation(), false);
        ASSERT_EQ(chunks.size(), 2u);
        ASSERT_EQ(chunks[0].back(), c.mark);
        const auto audio = manager->synthesizeIPA(ipa, ~std::uint64_t(0));  // chunk 1's seed wraps to 0
        const Frames first = framesOf(chunks[0]), second = framesOf(chunks[1]);
        const std::size_t split = first.size() * 256;
        ASSERT_EQ(audio.size(), split + c.pause + second.size() * 256) << c.mark;
        EXPECT_EQ(nv::decode(audio, 0, split), first);
        EXPECT_TRUE(std::all_of(audio.begin() + long(split), audio.begin() + long(split + c.pause),
                                [](float s) { return s == 0.0f; }));
        EXPECT_EQ(nv::decode(audio, split + c.pause), second);
    }
}

TEST_F(NorvuManagerHubTest, TextGoesThroughTheLexicon) {
    publishFrontEnd(true);
    auto manager = NorvuManager::downloadAndCreate(NorvuVariant::micro);
    const auto tokens = test::styletts2::espeakTokens(kWords);
    std::string ipa;
    for (const auto& word : tokens) {
        std::string joined;
        for (const auto& t : word) joined += t;
        ipa += (ipa.empty() ? "" : " ") + StyleTTS2Phonemizer::expandMisakiShorthand(joined);
    }
    EXPECT_EQ(nv::decode(manager->synthesize("hello world", 1)), framesOf(ipa));
}

TEST_F(NorvuManagerHubTest, RefusedInputsAndStates) {
    publishFrontEnd(true);
    NorvuManager manager(NorvuVariant::nano);
    EXPECT_EQ(errorOf([&] { manager.synthesizeIPA("həˈloʊ", 0); }), Kind::notInitialized);
    EXPECT_EQ(errorOf([&] { manager.synthesize("hello", 0); }), Kind::notInitialized);
    manager.initialize();
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { manager.synthesizeIPA("", 0); }, "Norvu input processing failed: no speakable phonemes in input"},
        {[&] { manager.synthesizeIPA("   ", 0); }, "Norvu input processing failed: no speakable phonemes in input"},
        {[&] { manager.synthesize("", 0); }, "Norvu input processing failed: no speakable phonemes in input"},
        {[&] { manager.synthesizeIPA("123", 0); }, "Norvu input processing failed: synthesis produced no audio"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(errorOf(c.call, &text), Kind::inputProcessingFailed);
        EXPECT_EQ(text, c.text);
    }
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorOf([&] { manager.synthesizeIPA("həˈloʊ", 0); }), Kind::notInitialized);
    manager.initialize();
    EXPECT_FALSE(manager.synthesizeIPA("həˈloʊ", 0).empty());
}

TEST_F(NorvuManagerHubTest, MissingLexiconStillSpeaksIPA) {
    publishFrontEnd(false);
    NorvuManager manager(NorvuVariant::nano);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(env_.logged("English frontend load failed ("));
    EXPECT_EQ(nv::decode(manager.synthesizeIPA("həˈloʊ", 0)), framesOf("həˈloʊ"));
}

// Cancelled while it downloads: the family's download failure, still a cancellation.
TEST_F(NorvuManagerHubTest, ACancelledDownloadIsADownloadFailureThatStaysACancellation) {
    test::expectCancelledDownloadFailure<NorvuError>(
        [&](const CancellationToken& c) { NorvuResourceDownloader::ensureModels(NorvuVariant::nano, env_.root() / "cancelled", {}, c); },
        "Norvu model download failed: ");
}

}  // namespace
}  // namespace zov::speech
