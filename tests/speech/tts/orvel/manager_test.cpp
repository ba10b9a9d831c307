// The Orvel manager end to end against the loopback hub with HOME in a test
// folder: the four model folders, the Kokoro G2P stand-ins and lexicons made
// from espeak-ng's American and British IPA. The audio tells which ids, voice
// and noise seed reached the models.
#include "speech/tts/orvel/manager.hpp"
#include "speech/tts/orvel/model_store.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "speech/tts/kokoro/frontends/english/british_fallback.hpp"
#include "tests/speech/tts/cancelled_download.hpp"
#include "tests/speech/tts/orvel/fixtures.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace ov = zov::testing::orvel;
using test::orvel::errorOf;
using Kind = OrvelError::Kind;
using Units = platform::coreml::MLComputeUnits;
using Json = nlohmann::json;

const std::vector<std::string> kLexiconWords = {"hello", "better", "water"};
const std::vector<std::string> kZork = {"z", "\u02C8", "\u0254", "\u0279", "k"};  // the G2P model's only word

// espeak-ng's IPA of each word for a voice ("en-us", "en-gb"), kept to the
// characters the test vocabulary holds.
std::map<std::string, std::string> espeakIPA(const std::vector<std::string>& words, const std::string& voice) {
    test::TempDir dir;
    {
        std::ofstream in(dir / "words.txt");
        for (const auto& w : words) in << w << ".\n";
    }
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen((test_support::espeakNg() + " -q --ipa -v " + voice + " -f " + test::q(dir / "words.txt") + " 2>/dev/null").c_str(), "r"),
        pclose);
    const auto vocab = test::kokoro::vocab();
    std::map<std::string, std::string> out;
    std::array<char, 1024> line{};
    for (const auto& w : words) {
        if (!pipe || !fgets(line.data(), line.size(), pipe.get())) break;
        for (const auto& c : text::graphemes(text::trim(line.data())))
            if (vocab.map().count(c)) out[w] += c;
    }
    EXPECT_EQ(out.size(), words.size()) << "espeak-ng did not answer one line a word";
    return out;
}

std::string lexiconJSON(const std::map<std::string, std::string>& ipa) {
    Json lower = Json::object();
    for (const auto& [word, phonemes] : ipa) lower[word] = text::graphemes(phonemes);
    return Json{{"lower", lower}, {"caseSensitive", Json::object()}}.dump();
}

std::string flapsAsT(std::string s) {
    for (std::size_t at; (at = s.find("\u027E")) != std::string::npos;) s = s.substr(0, at) + "T" + s.substr(at + 2);
    return s;
}

// The frames a phoneme chunk sounds.
std::vector<std::int64_t> framesOf(const std::string& chunk) {
    return test::orvel::expectedFrames(test::kokoro::vocab().encode(chunk));
}

class OrvelManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::orvel::registerStandIns();
        for (auto version : allOrvelVersions())
            for (auto variant : allOrvelVariants()) {
                const Repo repo = repoFor(variant, version);
                for (const auto& [file, content] : test::orvel::folderFiles(version)) {
                    const std::string path = *repo.subPath() + "/" + file;
                    if (file == "vocab.json")
                        hub_.addFile(repo.remotePath(), path, content, false);
                    else
                        hub_.addBundle(repo.remotePath(), path, content);
                }
            }
        test::TempDir local;
        test::styletts2::writeG2PFolder(local.path(), {{"zork", kZork}});
        test::kokoro::publishFolder(hub_, local.path() / "kokoro", "");
    }

    static const std::map<std::string, std::string>& american() {
        static const auto ipa = espeakIPA(kLexiconWords, "en-us");
        return ipa;
    }
    static const std::map<std::string, std::string>& british() {
        static const auto ipa = espeakIPA(kLexiconWords, "en-gb");
        return ipa;
    }

    void publishLexicons(const std::string& us, const std::string& gb) {
        hub_.addFile(test::kokoro::kRepo(), "us_lexicon_cache.json", us, false);
        hub_.addFile(test::kokoro::kRepo(), "gb_lexicon_cache.json", gb, false);
    }

    fs::path kokoroFolder() const { return home_ / ".cache/pexlaaudio/Models/kokoro"; }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    fs::path home_ = env_.root() / "home";
    test::ScopedHome scopedHome_{home_};
};

TEST_F(OrvelManagerTest, EachVoiceSpeaksThroughItsAccentsLexicon) {
    publishLexicons(lexiconJSON(american()), lexiconJSON(british()));
    OrvelManager manager(OrvelVersion::v12, OrvelVariant::int8, std::nullopt, Units::cpuOnly);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.sampleRate(), 24000);
    std::string zork;
    for (const auto& t : kZork) zork += t;
    for (auto voice : manager.voices()) {
        const bool gb = isBritish(voice);
        const auto& ipa = gb ? british() : american();
        // Sentence by sentence; the G2P word in British form for a British voice.
        const std::string first = flapsAsT(ipa.at("hello") + " " + ipa.at("better") + ".");
        const std::string second =
            flapsAsT((gb ? MisakiBritishFallback::fromAmerican(zork) : zork) + " " + ipa.at("water") + "?");
        EXPECT_EQ(manager.phonemes("Hello better.", voice), first) << rawValue(voice);
        EXPECT_EQ(manager.phonemes("zork water?", voice), second) << rawValue(voice);
        EXPECT_EQ(fs::exists(kokoroFolder() / "gb_lexicon_cache.json"), voice != OrvelVoice::afHeart);

        const auto audio = manager.synthesize("Hello better. zork water?", voice, 1.0f, 40);
        const auto expectedFirst = framesOf(first), expectedSecond = framesOf(second);
        ASSERT_EQ(audio.size(), (expectedFirst.size() + expectedSecond.size()) * 600);
        const auto decoded = test::orvel::decode(audio);
        auto expected = expectedFirst;
        expected.insert(expected.end(), expectedSecond.begin(), expectedSecond.end());
        EXPECT_EQ(decoded.ids, expected) << rawValue(voice);
        for (double a : decoded.amplitudes) ASSERT_NEAR(a, ov::amplitudeOf(voiceIndex(voice)), 0.01);
        const std::size_t split = expectedFirst.size() * 600;
        EXPECT_TRUE(test::orvel::noiseOfSeed({decoded.noise.begin(), decoded.noise.begin() + long(split)}, 40));
        EXPECT_TRUE(test::orvel::noiseOfSeed({decoded.noise.begin() + long(split), decoded.noise.end()}, 41));
    }
    // Espeak's American flap shows as "T"; the British words have none.
    EXPECT_NE(manager.phonemes("better", OrvelVoice::amPuck).find('T'), std::string::npos);
}

TEST_F(OrvelManagerTest, VersionOneSendsNoVoiceAndOffersOnlyItsOwn) {
    publishLexicons(lexiconJSON(american()), lexiconJSON(british()));
    OrvelManager manager(OrvelVersion::v10, OrvelVariant::fp32, std::nullopt, Units::cpuAndNeuralEngine);
    manager.initialize();
    // The 1.0 stand-ins refuse any voice input, so speaking at all shows none was sent.
    const auto decoded = test::orvel::decode(manager.synthesize("Hello.", OrvelVoice::afHeart, 1.0f, 1));
    ASSERT_FALSE(decoded.amplitudes.empty());
    for (double a : decoded.amplitudes) ASSERT_NEAR(a, ov::amplitudeOf(-1), 0.01);
    for (auto voice : {OrvelVoice::bfIsabella, OrvelVoice::amPuck, OrvelVoice::bmFable}) {
        std::string message;
        EXPECT_EQ(errorOf([&] { manager.synthesizePhonemes("bæd", voice, 1, 1); }, &message), Kind::unsupportedVoice);
        EXPECT_EQ(message, "Orvel 1.0 has no voice " + rawValue(voice) +
                               "; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.");
    }
    EXPECT_TRUE(fs::exists(home_ / ".cache/pexlaaudio/Models/orvel-8m-coreml/fp32/OrvelText.mlmodelc/coremldata.bin"));
}

TEST_F(OrvelManagerTest, ChunkIUsesSeedPlusIEvenWhenSkipped) {
    OrvelManager manager(OrvelVersion::v12, OrvelVariant::fp32, std::nullopt, Units::cpuOnly);
    manager.initialize();
    std::string phonemes;
    for (int i = 0; i < 130; ++i) phonemes += "b\u00E6d ";
    const auto chunks = PhonemeChunker::chunk(phonemes, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
    ASSERT_EQ(chunks.size(), 2u);
    const auto audio = manager.synthesizePhonemes(phonemes, OrvelVoice::bmFable, 1.0f, 100);
    const auto decoded = test::orvel::decode(audio);
    const std::size_t split = framesOf(chunks[0]).size() * 600;
    ASSERT_EQ(audio.size(), split + framesOf(chunks[1]).size() * 600);
    EXPECT_TRUE(test::orvel::noiseOfSeed({decoded.noise.begin(), decoded.noise.begin() + long(split)}, 100));
    EXPECT_TRUE(test::orvel::noiseOfSeed({decoded.noise.begin() + long(split), decoded.noise.end()}, 101));

    // A first chunk with nothing the vocabulary holds is skipped but counted:
    // the second chunk takes the largest seed plus one, which wraps to 0.
    const auto skipped = manager.synthesizePhonemes(std::string(510, '1') + " b\u00E6d", OrvelVoice::afHeart, 1.0f, ~0ull);
    const auto rest = test::orvel::decode(skipped);
    EXPECT_EQ(rest.ids, framesOf("b\u00E6d"));
    EXPECT_TRUE(test::orvel::noiseOfSeed(rest.noise, 0));
    // synthesizePhonemes passes a flap on unchanged.
    EXPECT_EQ(test::orvel::decode(manager.synthesizePhonemes("b\u027Ed", OrvelVoice::afHeart, 1, 1)).ids,
              framesOf("b\u027Ed"));
}

TEST_F(OrvelManagerTest, GpuUnitsAreRefusedBeforeAnyRequest) {
    for (auto units : {Units::all, Units::cpuAndGPU}) {
        OrvelManager manager(OrvelVersion::v12, OrvelVariant::int8, std::nullopt, units);
        EXPECT_EQ(errorOf([&] { manager.initialize(); }), Kind::unsupportedComputeUnits);
        EXPECT_FALSE(manager.isAvailable());
    }
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(OrvelManagerTest, RefusedInputsAndStates) {
    publishLexicons(lexiconJSON(american()), lexiconJSON(british()));
    OrvelManager manager(OrvelVersion::v12, OrvelVariant::int8, std::nullopt, Units::cpuOnly);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { manager.synthesize("", OrvelVoice::afHeart, 1, 0); },
             [&] { manager.synthesize("Hello.", OrvelVoice::afHeart, 1, 0); },
             [&] { manager.synthesizePhonemes("b\u00E6d", OrvelVoice::afHeart, 1, 0); },
             [&] { manager.phonemes("Hello.", OrvelVoice::afHeart); }})
        EXPECT_EQ(errorOf(call), Kind::notInitialized);

    manager.initialize();
    for (const char* text : {"", "  \n\t ", "\n\n"}) {
        std::string message;
        EXPECT_EQ(errorOf([&] { manager.synthesize(text, OrvelVoice::amPuck, 1, 0); }, &message),
                  Kind::inputProcessingFailed);
        EXPECT_EQ(message, "Orvel input processing failed: no speakable phonemes in input");
    }
    EXPECT_EQ(errorOf([&] { manager.synthesizePhonemes("1234", OrvelVoice::amPuck, 1, 0); }),
              Kind::inputProcessingFailed);
    EXPECT_EQ(errorOf([&] { manager.synthesizePhonemes("b\u00E6d", OrvelVoice::amPuck, 0, 0); }),
              Kind::inputProcessingFailed);
    // A sentence that phonemises to nothing fails the whole text with the phonemizer's error.
    EXPECT_THROW(manager.synthesize("Hello. ~", OrvelVoice::afHeart, 1, 0), KokoroAneError);
    CancellationToken cancel;
    cancel.cancel();
    EXPECT_THROW(manager.synthesizePhonemes("b\u00E6d", OrvelVoice::afHeart, 1, 0, cancel), Cancelled);

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorOf([&] { manager.synthesizePhonemes("b\u00E6d", OrvelVoice::afHeart, 1, 0); }), Kind::notInitialized);
    EXPECT_EQ(manager.phonemes("zork", OrvelVoice::afHeart), "z\u02C8\u0254\u0279k");  // lexicon-less, still answers
    manager.initialize();
    EXPECT_FALSE(manager.synthesize("Hello.", OrvelVoice::afHeart, 1, 0).empty());
}

TEST_F(OrvelManagerTest, WithoutALexiconTheG2PSpeaksAndTheLexiconIsRetried) {
    hub_.addFile(test::kokoro::kRepo(), "us_lexicon_cache.json", "{ broken", false);
    OrvelManager manager(OrvelVersion::v12, OrvelVariant::int8, std::nullopt, Units::cpuOnly);
    manager.initialize();
    // Fetched but unreadable: the manager's own warning; the G2P model speaks "zork", "hello" is lost.
    EXPECT_EQ(manager.phonemes("hello zork", OrvelVoice::afHeart), "z\u02C8\u0254\u0279k");
    EXPECT_TRUE(env_.logged("American English lexicon unavailable ("));
    // Not fetched at all (no British file on the hub): only the downloader's warning.
    EXPECT_EQ(manager.phonemes("zork", OrvelVoice::bfIsabella), MisakiBritishFallback::fromAmerican("z\u02C8\u0254\u0279k"));
    EXPECT_TRUE(env_.logged("English lexicon cache unavailable ("));
    EXPECT_FALSE(env_.logged("British English lexicon unavailable ("));

    atomicWriteFile(kokoroFolder() / "us_lexicon_cache.json", lexiconJSON(american()));
    EXPECT_EQ(manager.phonemes("hello zork", OrvelVoice::afHeart), american().at("hello") + " z\u02C8\u0254\u0279k");
    EXPECT_FALSE(manager.synthesize("hello zork.", OrvelVoice::afHeart, 1, 0).empty());
}

TEST(OrvelSentencesTest, SplitsAtLineBreaksAndTerminalsBeforeWhitespace) {
    struct Case {
        const char* text;
        std::vector<std::string> sentences;
    } cases[] = {
        {"It rains. Does it?\nYes", {"It rains.", "Does it?", "Yes"}},
        {"Pi is 3.14 today!  Wow\u2026 \t next", {"Pi is 3.14 today!", "Wow\u2026", "next"}},
        {"Dr. Who said \"hi.\" Then left", {"Dr.", "Who said \"hi.\" Then left"}},
        {"a\r\nb\u2028c\u0085d", {"a", "b", "c", "d"}},
        {"  \t lone  \t", {"lone"}},
        {"", {}},
        {" \n \n ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(OrvelManager::sentences(c.text), c.sentences) << c.text;
}

// Cancelled while it downloads: the family's download failure, still a cancellation.
TEST_F(OrvelManagerTest, ACancelledDownloadIsADownloadFailureThatStaysACancellation) {
    test::expectCancelledDownloadFailure<OrvelError>(
        [&](const CancellationToken& c) {
            OrvelModelStore(OrvelVersion::v12, OrvelVariant::int8, env_.root() / "cancelled", Units::cpuOnly).loadIfNeeded(c);
        },
        "Orvel model download failed: ");
}

}  // namespace
}  // namespace zov::speech
