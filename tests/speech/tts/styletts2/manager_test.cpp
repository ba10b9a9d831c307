// The StyleTTS2 manager end to end against the loopback hub with HOME in a
// test folder: what it fetches, what the spoken audio says about the text and
// the reference voice, long texts and buckets, and the failures it survives.
#include "speech/tts/styletts2/manager.hpp"
#include "speech/tts/styletts2/resource_downloader.hpp"

#include <gtest/gtest.h>

#include "platform/text/text.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "tests/speech/tts/cancelled_download.hpp"
#include "tests/speech/tts/styletts2/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace st = zov::testing::styletts2;
using test::styletts2::expectedFrames;
using test::styletts2::errorOf;
using test::styletts2::idsOf;
using Ids = std::vector<std::int32_t>;
using Floats = std::vector<float>;
using Kind = StyleTTS2Error::Kind;

const std::vector<std::string> kWords = {"hello", "world", "this", "is", "a", "test", "voice", "speaks", "now"};

// The lexicon's phonemes of the words and marks, as the phonemizer writes them.
std::string ipaOf(const std::vector<std::string>& pieces) {
    static const auto tokens = test::styletts2::espeakTokens(kWords);
    std::string out;
    for (const auto& p : pieces) {
        if (!out.empty()) out += " ";
        const auto at = std::find(kWords.begin(), kWords.end(), p);
        if (at == kWords.end()) {
            out += p;
            continue;
        }
        std::string joined;
        for (const auto& t : tokens[std::size_t(at - kWords.begin())]) joined += t;
        out += StyleTTS2Phonemizer::expandMisakiShorthand(joined);
    }
    return out;
}

class StyleTTS2ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::styletts2::registerStandIns();
        static const std::string lexicon = test::styletts2::lexiconFor(kWords);  // espeak-ng once per run
        test::styletts2::publish(hub_, lexicon, {{"Zorp", {"z", "ˈɔ", "ɹ", "p"}}});
        test::speak("the reference voice is speaking here", voice_ / "ref.wav");
    }

    fs::path root() const { return home_ / ".cache/pexlaaudio/Models"; }
    fs::path reference() const { return voice_ / "ref.wav"; }


    // Speaks a short text with the reference and checks the ids it carries.
    void speaksAgain(StyleTTS2Manager& m) {
        const auto wave = m.synthesizeText("hello world", reference(), 0.3f, 0.7f, 3);
        const auto frames = expectedFrames(StyleTTS2TextCleaner::encode(ipaOf({"hello", "world"}), true));
        ASSERT_EQ(wave.size(), frames.size() * 300 - 50);
    }

    std::set<std::string> fetched() const {
        std::set<std::string> out;
        for (const auto& r : hub_.resolveRequests()) out.insert(r.path.substr(r.path.find("/main/") + 6));
        return out;
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    fs::path home_ = env_.root() / "home";
    test::ScopedHome scopedHome_{home_};
    test::TempDir voice_;
};

TEST_F(StyleTTS2ManagerTest, FetchesOnlyWhatItNeedsOnce) {
    auto manager = StyleTTS2Manager::downloadAndCreate();
    EXPECT_TRUE(manager->isAvailable());
    std::set<std::string> expected = {"G2PEncoder.mlmodelc/coremldata.bin", "G2PEncoder.mlmodelc/metadata.json",
                                      "G2PDecoder.mlmodelc/coremldata.bin", "G2PDecoder.mlmodelc/metadata.json",
                                      "g2p_vocab.json", "us_lexicon_cache.json"};
    for (const auto& f : st::defaultFiles())
        for (const char* part : {"/coremldata.bin", "/metadata.json", "/weights/weight.bin"})
            expected.insert("iteration_3/compiled/" + f + part);
    EXPECT_EQ(fetched(), expected);
    EXPECT_TRUE(fs::exists(root() / "styletts2/text_encoder_fp16.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(fs::exists(root() / "kokoro/us_lexicon_cache.json"));
    EXPECT_TRUE(env_.logged("StyleTTS2 ready (compute units: all)"));

    hub_.clearRequests();
    auto again = StyleTTS2Manager::downloadAndCreate();
    again->initialize();  // no-op once ready
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(env_.logged("StyleTTS2 default models found in cache at " + (root() / "styletts2").string()));
}

TEST_F(StyleTTS2ManagerTest, SpeaksTextInTheReferenceVoice) {
    auto manager = StyleTTS2Manager::downloadAndCreate();
    struct Case { std::string text; std::vector<std::string> pieces; };
    const std::vector<Case> cases = {
        {"Hello world, this is a test.", {"hello", "world", ",", "this", "is", "a", "test", "."}},
        {"A voice speaks now", {"a", "voice", "speaks", "now"}},
    };
    test::run("sox -n -r 24000 -c 1 " + test::q(voice_ / "tone.wav") + " synth 1 sine 3000 vol 0.5");
    for (const auto& c : cases)
        for (const fs::path& ref : {reference(), voice_ / "tone.wav"}) {
            const auto wave = manager->synthesizeText(c.text, ref, 0, 0, 9);
            const Ids ids = StyleTTS2TextCleaner::encode(ipaOf(c.pieces), true);
            const auto frames = expectedFrames(ids);
            ASSERT_EQ(wave.size(), frames.size() * 300 - 50) << c.text;
            const auto decoded = st::decode(wave);
            EXPECT_EQ(idsOf(decoded), std::vector<std::int64_t>(frames.begin(), frames.end() - 1)) << c.text;
            // With the reference style alone, the acoustic tone names the reference's loudest band.
            const auto mel = manager->referenceMel(ref);
            const auto [band, level] = test::styletts2::loudestBand(mel.mel, mel.frames);
            EXPECT_NEAR(decoded.at(2).acoustic, st::amplitudeFor(band / 80.0), 1e-3);
            EXPECT_NEAR(decoded.at(2).prosodic, st::amplitudeFor(level), 1e-3);
        }
    const auto speech = manager->referenceMel(reference()), tone = manager->referenceMel(voice_ / "tone.wav");
    EXPECT_NE(test::styletts2::loudestBand(speech.mel, speech.frames).first,
              test::styletts2::loudestBand(tone.mel, tone.frames).first);
    EXPECT_EQ(tone.frames, 81);
}

TEST_F(StyleTTS2ManagerTest, LongTextInPiecesAndBucketsOnDemand) {
    auto manager = StyleTTS2Manager::downloadAndCreate();
    std::string text;
    std::vector<std::string> pieces;
    while (text::graphemeCount(ipaOf(pieces)) < 400) {
        text += "hello world, this is a test. ";
        for (const char* p : {"hello", "world", ",", "this", "is", "a", "test", "."}) pieces.push_back(p);
    }
    const std::string ipa = ipaOf(pieces);
    const auto chunks = PhonemeChunker::chunk(ipa, 255, PhonemeChunker::defaultBoundaryPunctuation(), false);
    ASSERT_EQ(chunks.size(), 2u);
    Floats joined;
    for (const auto& chunk : chunks) {
        const auto part = manager->synthesizeIpa(chunk, reference(), 0.3f, 0.7f, 4);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(manager->synthesizeText(text, reference(), 0.3f, 0.7f, 4), joined);

    // 58 tokens need the 64 bucket: fetched and loaded once.
    hub_.clearRequests();
    Ids ids(58, 43);
    ids[0] = 0;
    manager->synthesizeTokenIds(ids, reference(), 0.3f, 0.7f, 1);
    manager->synthesizeTokenIds(ids, reference(), 0.3f, 0.7f, 1);
    std::set<std::string> bucket;
    for (const auto& f : fetched()) bucket.insert(f.substr(0, f.find('/', 21)));
    EXPECT_EQ(bucket, (std::set<std::string>{"iteration_3/compiled/bert_fp16_t64.mlmodelc",
                                             "iteration_3/compiled/fused_diffusion_sampler_fp16_t64.mlmodelc"}));
    EXPECT_EQ(hub_.resolveRequests().size(), 6u);
}

TEST_F(StyleTTS2ManagerTest, BadInputsLeaveItSpeaking) {
    auto manager = StyleTTS2Manager::downloadAndCreate();
    std::string text;

    test::styletts2::writeText(voice_ / "notes.wav", "these are not samples");
    EXPECT_EQ(errorOf([&] { manager->synthesizeText("hello", voice_ / "notes.wav"); }, &text),
              Kind::unsupportedReferenceAudio);
    EXPECT_GT(text.size(), std::string("StyleTTS2 reference audio could not be loaded: ").size()) << text;
    speaksAgain(*manager);

    // An empty and a silent recording are accepted (an empty one still has one mel frame).
    test::run("sox -n -r 24000 -c 1 " + test::q(voice_ / "silent.wav") + " trim 0 0.5");
    test::run("sox -n -r 24000 -c 1 " + test::q(voice_ / "empty.wav") + " trim 0 0");
    for (const char* file : {"silent.wav", "empty.wav"})
        EXPECT_FALSE(manager->synthesizeText("hello", voice_ / file).empty()) << file;
    EXPECT_EQ(manager->referenceMel(voice_ / "empty.wav").frames, 1);

    // Empty text: the pad alone (one frame, less the trimmed tail).
    EXPECT_EQ(manager->synthesizeText("", reference()).size(), 250u);

    EXPECT_EQ(errorOf([&] { manager->synthesizeTokenIds(Ids{0, 43}, Floats(100), 2); }), Kind::invalidTensorShape);
    hub_.clearRequests();
    EXPECT_EQ(errorOf([&] { manager->synthesizeTokenIds(Ids(257, 43), reference()); }, &text), Kind::noBucketAvailable);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(errorOf([&] { manager->synthesizeIpa(std::string(300, 'a'), reference()); }), Kind::noBucketAvailable);
    speaksAgain(*manager);

    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(errorOf([&] { manager->synthesizeText("hello", reference()); }), Kind::notInitialized);
    EXPECT_EQ(errorOf([&] { manager->synthesizeTokenIds(Ids{0}, Floats(80), 1); }), Kind::notInitialized);
    EXPECT_EQ(errorOf([&] { manager->referenceMel(reference()); }), Kind::notInitialized);
    manager->initialize();
    speaksAgain(*manager);
}

TEST_F(StyleTTS2ManagerTest, UndecodableLexiconLeavesTheG2PModel) {
    hub_.changeFile(Repo(Repo::kokoro).remotePath(), "us_lexicon_cache.json", "{not json");
    auto manager = StyleTTS2Manager::downloadAndCreate();
    EXPECT_TRUE(env_.logged("Lexicon cache load failed ("));
    EXPECT_TRUE(env_.logged("); falling back to G2P-only path"));
    const auto wave = manager->synthesizeText("Zorp", reference(), 0.3f, 0.7f, 1);
    EXPECT_EQ(wave.size(), expectedFrames(StyleTTS2TextCleaner::encode("zˈɔɹp", true)).size() * 300 - 50);
}

TEST_F(StyleTTS2ManagerTest, MissingAndBrokenBundles) {
    { StyleTTS2Manager::downloadAndCreate(); }
    std::string text;

    // Offline with a bundle missing: the download fails, nothing else is touched.
    fs::remove_all(root() / "styletts2/decoder_pre_fp16.mlmodelc");
    ModelHub::setOfflineMode(true);
    StyleTTS2Manager offline;
    EXPECT_EQ(errorOf([&] { offline.initialize(); }, &text), Kind::downloadFailed);
    EXPECT_EQ(text.rfind("StyleTTS2 download failed: ", 0), 0u);
    EXPECT_FALSE(offline.isAvailable());
    ModelHub::setOfflineMode(false);
    offline.initialize();
    speaksAgain(offline);

    // A corrupt bundle in the cache: reported, never deleted or fetched again.
    const fs::path bert = root() / "styletts2/bert_fp16.mlmodelc";
    test::styletts2::writeText(bert / "metadata.json", "{corrupt");
    hub_.clearRequests();
    StyleTTS2Manager broken;
    EXPECT_EQ(errorOf([&] { broken.initialize(); }, &text), Kind::corruptedModel);
    EXPECT_EQ(text.rfind("StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (", 0), 0u) << text;
    EXPECT_TRUE(fs::exists(bert / "coremldata.bin"));
    EXPECT_TRUE(hub_.requests().empty());
    st::writeBundle(bert, st::metadata("bert_fp16.mlmodelc"));
    broken.initialize();
    speaksAgain(broken);
}

// Cancelled while it downloads: the family's download failure, still a cancellation.
TEST_F(StyleTTS2ManagerTest, ACancelledDownloadIsADownloadFailureThatStaysACancellation) {
    test::expectCancelledDownloadFailure<StyleTTS2Error>(
        [&](const CancellationToken& c) { StyleTTS2ResourceDownloader::ensureDefaultModels(env_.root() / "cancelled", {}, c); },
        "StyleTTS2 download failed: ");
}

}  // namespace
}  // namespace zov::speech
