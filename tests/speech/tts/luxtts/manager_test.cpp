// The LuxTTS manager end to end against the loopback hub with HOME in a test
// folder: what it fetches, short text in one span, long token lists in
// continuation spans, pause re-draws, long prompts, and the failures it
// survives (after each it speaks again and nothing is deleted).
#include "speech/tts/luxtts/manager.hpp"
#include "speech/tts/luxtts/resource_downloader.hpp"

#include <gtest/gtest.h>

#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/luxtts/continuation.hpp"
#include "speech/tts/luxtts/solver.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/tts/cancelled_download.hpp"
#include "tests/speech/tts/luxtts/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace lx = zov::testing::luxtts;
namespace Cn = LuxTtsContinuation;
using test::luxtts::errorOf;
using test::luxtts::expectedValues;
using test::luxtts::valuesOf;
using Ids = std::vector<std::int64_t>;
using Kind = LuxTtsError::Kind;

// Words of letters (ids 12..31) with a space (1) after every fifth id.
Ids words(std::size_t count) {
    Ids out;
    for (std::size_t i = 0; out.size() < count; ++i) out.push_back(i % 6 == 5 ? 1 : 12 + std::int64_t(i % 20));
    return out;
}

class LuxTtsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::luxtts::registerStandIns();
        test::speak("hello there", voice_ / "prompt.wav");
        test::run("sox -n -r 24000 -c 1 " + test::q(voice_ / "long.wav") + " synth 6 sine 440 vol 0.5");
    }

    void publish(const nlohmann::json& decoderKnobs = nlohmann::json::object()) {
        test::luxtts::publish(hub_, decoderKnobs);
    }

    fs::path models() const { return home_ / ".cache/pexlaaudio/Models/luxtts"; }
    fs::path prompt() const { return voice_ / "prompt.wav"; }

    // Prompt frames the manager derives from a file.
    std::int64_t promptFrames(const fs::path& file) const {
        const auto samples = AudioConverter::withSampleRate(24000).resampleAudioFile(file);
        return (std::min<std::int64_t>(std::int64_t(samples.size()), 120000) + 128) / 256;
    }

    void speaksAgain(LuxTtsManager& m) {
        const auto r = m.synthesizeTokenIds(words(12), prompt(), words(8), 1.0f, 1, 0);
        EXPECT_GT(r.samples.size(), 0u);
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    fs::path home_ = env_.root() / "home";
    test::ScopedHome scopedHome_{home_};
    test::TempDir voice_;
};

TEST_F(LuxTtsManagerTest, FetchesTheVariantOnceAndSpeaksShortText) {
    publish();
    auto manager = LuxTtsManager::downloadAndCreate(std::nullopt, std::string("ane"));
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(fs::exists(models() / "ane/FmDecoder.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(models() / "gpu"));
    EXPECT_TRUE(env_.logged("LuxTTS ready (variant: ane)"));
    hub_.clearRequests();
    LuxTtsManager again(std::nullopt, std::string("ane"));
    again.initialize();
    EXPECT_TRUE(hub_.requests().empty());

    const std::string text = "Hello world.", transcript = "hello there";
    const auto r = manager->synthesize(text, prompt(), transcript, 1.0f, 5, 2);
    const auto g2p = manager->englishG2p();
    const LuxTtsTokenizer tokenizer(models() / "tokens.txt");
    const Ids ids = tokenizer.tokenIds(g2p->phonemize(text)), promptIds = tokenizer.tokenIds(g2p->phonemize(transcript));
    const std::int64_t M = promptFrames(prompt());
    const auto W = std::int64_t(LuxTtsSolver::generatedFrames(M, std::int64_t(promptIds.size()), std::int64_t(ids.size()), 1.0));
    EXPECT_EQ(r.promptFrames, M);
    EXPECT_EQ(r.generatedFrames, W);
    EXPECT_EQ(r.redraws, 0);
    EXPECT_EQ(valuesOf(lx::decode(r.samples)), expectedValues(promptIds, ids, M, W));
    EXPECT_FALSE(env_.logged("continuation synthesis"));
}

TEST_F(LuxTtsManagerTest, LongTokenListsContinueSpanBySpan) {
    publish();
    auto manager = LuxTtsManager::downloadAndCreate();
    const Ids ids = words(250), promptIds = words(20);
    const float speed = 2.0f;
    const std::int64_t Mp = promptFrames(prompt());
    const auto r = manager->synthesizeTokenIds(ids, prompt(), promptIds, speed, 42, 0);

    const int S = Cn::maxSpanTokens(Mp, 20, speed);
    const auto spans = Cn::chunks(ids, S, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_TRUE(env_.logged("LuxTTS continuation synthesis: 250 target tokens in 3 balanced spans (\u2264 " +
                            std::to_string(S) + " tokens each)"));
    // Each later span runs at speed 1.0, prompted by the previous span's ids and exactly its frames.
    std::int64_t M = Mp, offset = 0, total = 0;
    Ids previous = promptIds;
    float spanSpeed = speed;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const auto W = std::int64_t(LuxTtsSolver::generatedFrames(M, std::int64_t(previous.size()),
                                                                  std::int64_t(spans[k].size()), spanSpeed));
        const auto expected = expectedValues(previous, spans[k], M, W);
        // Frames under a 1,440-sample crossfade are left out.
        const std::size_t skip = k == 0 ? 0 : 3, tail = k + 1 < spans.size() ? 3 : 0;
        const std::size_t n = expected.size() - skip - tail;
        const auto got = valuesOf(lx::decode(r.samples, std::size_t(offset) + skip * 512));
        ASSERT_GE(got.size(), n) << "span " << k;
        EXPECT_EQ(Ids(got.begin(), got.begin() + std::ptrdiff_t(n)),
                  Ids(expected.begin() + std::ptrdiff_t(skip), expected.begin() + std::ptrdiff_t(skip + n)))
            << "span " << k;
        offset += (W - 1) * 512 - 1440;
        total += W;
        previous = spans[k];
        M = W;
        spanSpeed = 1.0f;
    }
    EXPECT_EQ(r.samples.size(), std::size_t(offset + 1440));
    EXPECT_EQ(r.promptFrames, Mp);
    EXPECT_EQ(r.generatedFrames, total);
    EXPECT_EQ(r.featuresLength, Mp + total);
}

TEST_F(LuxTtsManagerTest, SpuriousPausesAreRedrawnAndTheCleanestKept) {
    auto digest = [](std::uint64_t seed) { return lx::digestOf(LuxTtsSolver::noise(seed, 1)[0]); };
    for (std::uint64_t s : {42, 43, 106, 107})
        for (std::uint64_t p : {170, 171, 172, 173})
            ASSERT_NE(digest(s), digest(p)) << "seed " << s << " would also draw the pause";
    struct Case { std::vector<std::uint64_t> pausing; int maxRedraws, redraws, residual; bool warned; };
    const Case cases[] = {
        {{170}, 3, 1, 0, false},                 // the third span's first pass pauses; its re-draw 171 is clean
        {{170, 171, 172, 173}, 3, 3, 1, true},   // every pass pauses: the first is kept
        {{170}, 0, 0, 1, false},                 // no re-draws: kept silently, counted
    };
    for (const auto& c : cases) {
        nlohmann::json digests = nlohmann::json::array();
        for (auto s : c.pausing) digests.push_back(digest(s));
        test::TestHub hub;
        test::HubEnvironment env(hub);
        test::ScopedHome home(env.root() / "home");
        test::luxtts::publish(hub, {{"pauseDigests", digests}});
        auto manager = LuxTtsManager::downloadAndCreate();
        const auto r = manager->synthesizeTokenIds(words(250), prompt(), words(20), 1.0f, 42, c.maxRedraws);
        EXPECT_EQ(r.redraws, c.redraws);
        EXPECT_EQ(r.residualPauses, c.residual);
        EXPECT_EQ(Cn::innerPauseCount(Cn::speechRuns(r.samples, 48000), 48000), c.residual);
        EXPECT_EQ(env.logged("LuxTTS span 3/3: 1 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 1)"),
                  c.maxRedraws > 0);
        EXPECT_EQ(env.log().matching("spurious pause(s) remain after 3 re-draws; keeping the cleanest pass").size(),
                  c.warned ? 1u : 0u);
    }
}

TEST_F(LuxTtsManagerTest, LongPromptWarnsAndConditionsOnItsFirstFiveSeconds) {
    publish();
    auto manager = LuxTtsManager::downloadAndCreate();
    const auto r = manager->synthesizeTokenIds(words(12), voice_ / "long.wav", words(60), 1.0f, 1, 0);
    EXPECT_EQ(r.promptFrames, 469);
    EXPECT_EQ(env_.log().matching("LuxTTS prompt is 6.0 s; only the first 5.0 s condition the model while the whole "
                                  "transcript sets the duration ratio \u2014 trim the clip and transcript to match")
                  .size(),
              1u);
}

TEST_F(LuxTtsManagerTest, BadInputFailsAndItSpeaksAgain) {
    publish();
    auto manager = LuxTtsManager::downloadAndCreate();
    test::run("sox -n -r 24000 -c 1 " + test::q(voice_ / "silent.wav") + " trim 0 1");
    test::run("sox -n -r 24000 -c 1 " + test::q(voice_ / "tiny.wav") + " synth 100s sine 440");
    test::luxtts::writeFile(voice_ / "notes.wav", "not audio at all");
    const auto before = test::treeOf(models());
    struct Case { std::function<void()> call; Kind kind; std::string text; };
    const Case cases[] = {
        {[&] { manager->synthesizeTokenIds(words(12), voice_ / "silent.wav", words(8)); }, Kind::invalidPromptAudio,
         "prompt audio is silent"},
        {[&] { manager->synthesizeTokenIds(words(12), voice_ / "tiny.wav", words(8)); }, Kind::invalidPromptAudio,
         "prompt too short for one mel frame"},
        {[&] { manager->synthesizeTokenIds(words(12), voice_ / "notes.wav", words(8)); }, Kind::invalidPromptAudio,
         "cannot load " + (voice_ / "notes.wav").string() + ": "},
        {[&] { manager->synthesize("   ", prompt(), "hello there"); }, Kind::tokenizerFailed, "text produced no tokens"},
        {[&] { manager->synthesizeTokenIds(words(12), prompt(), words(8), 0.0f); }, Kind::invalidPromptAudio,
         "speed must be > 0 (got 0.0)"},
        {[&] { manager->synthesizeTokenIds(words(12), prompt(), words(8), NAN); }, Kind::invalidPromptAudio,
         "speed must be > 0 (got nan)"},
        {[&] { manager->synthesizeTokenIds(words(12), prompt(), words(8), 1e-30f); }, Kind::inputTooLong,
         "leaving spans of 1 tokens (minimum 8)"},
        {[&] { manager->synthesizePhonemes("a", prompt(), std::string(300, 'b')); }, Kind::inputTooLong,
         "prompt yields"},
    };
    for (const auto& c : cases) {
        std::string what;
        EXPECT_EQ(errorOf(c.call, &what), c.kind) << c.text;
        EXPECT_NE(what.find(c.text), std::string::npos) << what;
        speaksAgain(*manager);
    }
    EXPECT_EQ(test::treeOf(models()), before);
}

TEST_F(LuxTtsManagerTest, BrokenRepositoriesAndVariantsFailWithoutDeleting) {
    // tokens.txt with CR LF, then without "_": initialisation fails, the download stays.
    publish();
    const std::string repo = Repo(Repo::luxtts).remotePath();
    int n = 0;
    for (const std::string& tokens : {std::string("_\t0\r\na\t1\r\n"), std::string("a\t1\nb\t2\n")}) {
        hub_.changeFile(repo, "tokens.txt", tokens);
        const fs::path root = env_.root() / ("broken" + std::to_string(n++));
        LuxTtsManager m(root);
        EXPECT_EQ(errorOf([&] { m.initialize(); }), Kind::tokenizerFailed);
        EXPECT_FALSE(m.isAvailable());
        EXPECT_TRUE(fs::exists(root / "luxtts/gpu/TextEncoder.mlmodelc/coremldata.bin"));
        EXPECT_TRUE(fs::exists(root / "luxtts/tokens.txt"));
    }
    hub_.changeFile(repo, "tokens.txt", test::luxtts::tokensText());
    hub_.clearRequests();
    std::string what;
    EXPECT_EQ(errorOf([&] { LuxTtsManager(std::nullopt, std::string("../x")).initialize(); }, &what),
              Kind::downloadFailed);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_FALSE(fs::exists(home_ / ".cache/pexlaaudio/Models/x"));

    auto manager = LuxTtsManager::downloadAndCreate();
    fs::remove(models() / "config.json");
    HFClient::setOfflineMode(true);
    EXPECT_EQ(errorOf([] { LuxTtsManager().initialize(); }, &what), Kind::downloadFailed);
    EXPECT_NE(what.find("LuxTTS model download failed: "), std::string::npos) << what;
    speaksAgain(*manager);
    EXPECT_TRUE(fs::exists(models() / "gpu/TextEncoder.mlmodelc"));
    HFClient::setOfflineMode(false);

    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(errorOf([&] { speaksAgain(*manager); }), Kind::notInitialized);
    manager->initialize();
    speaksAgain(*manager);
}

}  // namespace
}  // namespace zov::speech

namespace zov::speech {
namespace {

// Real speech: two spoken words spliced with 200 ms of silence make one pause, with 50 ms none.
TEST(LuxTtsPauseCountTest, SplicedSpeechCountsLongGapsOnly) {
    test::TempDir dir;
    test::speak("morning", dir / "a.wav");
    test::speak("everyone", dir / "b.wav");
    for (const auto& [gap, pauses] : {std::pair{0.2, 1}, std::pair{0.05, 0}}) {
        const auto out = dir / "joined.wav";
        // espeak-ng pads its words with silence: cut it so only the splice can pause.
        test::run("sox " + test::q(dir / "a.wav") + " " + test::q(dir / "a_trim.wav") + " silence 1 0.01 1% reverse silence 1 0.01 1% reverse");
        test::run("sox " + test::q(dir / "b.wav") + " " + test::q(dir / "b_trim.wav") + " silence 1 0.01 1% reverse silence 1 0.01 1% reverse");
        test::run("sox " + test::q(dir / "a_trim.wav") + " " + test::q(dir / "pad.wav") + " pad 0 " + std::to_string(gap));
        test::run("sox " + test::q(dir / "pad.wav") + " " + test::q(dir / "b_trim.wav") + " " + test::q(out));
        const auto samples = AudioConverter::withSampleRate(48000).resampleAudioFile(out);
        EXPECT_EQ(LuxTtsContinuation::innerPauseCount(LuxTtsContinuation::speechRuns(samples, 48000), 48000), pauses)
            << gap;
    }
}

// Cancelled while it downloads: the family's download failure, still a cancellation.
TEST_F(LuxTtsManagerTest, ACancelledDownloadIsADownloadFailureThatStaysACancellation) {
    test::expectCancelledDownloadFailure<LuxTtsError>(
        [&](const CancellationToken& c) { LuxTtsResourceDownloader::ensureModels(env_.root() / "cancelled", "ane", {}, c); },
        "LuxTTS model download failed: ");
}

}  // namespace
}  // namespace zov::speech
