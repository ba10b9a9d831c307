// The Supertonic-3 manager end to end against the loopback hub with HOME in
// a test folder: what it fetches for its build, buckets on first use, chunks
// joined by silence, languages, and the bad inputs it survives.
#include "speech/tts/supertonic3/manager.hpp"

#include <gtest/gtest.h>

#include "platform/text/text.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/supertonic3/resource_downloader.hpp"
#include "tests/speech/tts/cancelled_download.hpp"
#include "tests/speech/tts/supertonic3/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace s3 = zov::testing::supertonic3;
namespace fx = zov::test::supertonic3;
using Kind = Supertonic3Error::Kind;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
using Units = platform::coreml::MLComputeUnits;

class Supertonic3ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx::registerStandIns();
        fx::publish(hub_);
    }

    fs::path folder() const { return home_ / ".cache/pexlaaudio/Models/supertonic-3"; }
    Supertonic3VoiceStyle voice(Supertonic3Voice v) { return Supertonic3ResourceDownloader::loadVoiceStyle(v, std::nullopt); }

    std::set<std::string> fetched() const {
        std::set<std::string> out;
        for (const auto& r : hub_.resolveRequests()) out.insert(r.path.substr(r.path.find("/main/") + 6));
        return out;
    }

    // Speaks a short text and checks what it says.
    void speaksAgain(Supertonic3Manager& m) {
        const auto r = m.synthesize("Hello world", "en", voice(Supertonic3Voice::m1), 2, 1.0f, 0.05f);
        ASSERT_EQ(r.samples.size(), fx::samplesOf(fx::durationOf("Hello world", "en", fx::kM1)));
        fx::expectChunk(r.samples, 0, "Hello world", "en", fx::kM1, 2);
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    fs::path home_ = env_.root() / "home";
    test::ScopedHome scopedHome_{home_};
};

TEST_F(Supertonic3ManagerTest, FetchesItsBuildAndLoadsBucketsOnFirstUse) {
    auto manager = Supertonic3Manager::downloadAndCreate(std::nullopt, Units::all, VE::aneBucketed(Q::int4));
    EXPECT_TRUE(manager->isAvailable());
    std::set<std::string> expected = {"tts.json", "unicode_indexer.json"};
    for (const auto& name : ModelNames::Supertonic3::requiredFiles(std::string("ane-int4")))
        if (fx::isBundle(name))
            for (const char* part : {"/coremldata.bin", "/metadata.json", "/weights/weight.bin"}) expected.insert(name + part);
    EXPECT_EQ(fetched(), expected);
    EXPECT_TRUE(env_.logged("Supertonic-3 ready (compute units: all)"));
    EXPECT_FALSE(env_.logged("Loaded VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc"));

    hub_.clearRequests();
    const auto m1 = voice(Supertonic3Voice::m1);
    EXPECT_EQ(fetched(), std::set<std::string>{"voice_styles/M1.json"});
    EXPECT_EQ(m1.name, "M1");
    speaksAgain(*manager);
    EXPECT_TRUE(env_.logged("Loaded VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc"));
    EXPECT_FALSE(env_.logged("L256"));
    // At half speed about 190 latent frames: the 256 network.
    const std::string longer = "A rather longer chunk of text that needs the next bucket.";
    const auto r = manager->synthesize(longer, "en", m1, 1, 0.5f, 0.05f);
    EXPECT_GT(s3::latentFrames(r.duration), 128);
    fx::expectChunk(r.samples, 0, longer, "en", fx::kM1, 1, 0.5f);
    EXPECT_TRUE(env_.logged("Loaded VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc"));

    // Offline, the complete folder and the fetched voice load without the hub.
    hub_.clearRequests();
    HFClient::setOfflineMode(true);
    auto offline = Supertonic3Manager::downloadAndCreate(std::nullopt, Units::cpuOnly, VE::aneBucketed(Q::int4));
    speaksAgain(*offline);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(env_.logged("Supertonic-3 assets found in cache at " + folder().string()));
    EXPECT_TRUE(env_.logged("Supertonic-3 voice M1 found in cache"));
    // Another build's files are missing: offline, that is a download failure.
    std::string message;
    EXPECT_EQ(fx::errorOf([&] { Supertonic3Manager::downloadAndCreate(std::nullopt, Units::all, VE::dynamic(Q::int8)); },
                          &message),
              Kind::downloadFailed);
    EXPECT_NE(message.find("download(supertonic-3)"), std::string::npos) << message;
}

TEST_F(Supertonic3ManagerTest, JoinsChunksWithSilence) {
    auto manager = Supertonic3Manager::downloadAndCreate(std::nullopt, Units::all, VE::aneBucketed(Q::int4));
    const auto m1 = voice(Supertonic3Voice::m1);
    const std::string first = "Hello there, this is the first sentence of a small test.";
    const std::string second = "And here comes the second one.";
    const auto r = manager->synthesize(first + " " + second, "en", m1, 8, 1.0f, 0.05f);
    const float d1 = fx::durationOf(first, "en", fx::kM1), d2 = fx::durationOf(second, "en", fx::kM1);
    const std::size_t n1 = fx::samplesOf(d1), n2 = fx::samplesOf(d2);
    ASSERT_EQ(r.samples.size(), n1 + 2205 + n2);
    EXPECT_FLOAT_EQ(r.duration, d1 + (d2 + 0.05f));
    fx::expectChunk(r.samples, 0, first, "en", fx::kM1, 8);
    EXPECT_EQ(std::vector<float>(r.samples.begin() + std::ptrdiff_t(n1), r.samples.begin() + std::ptrdiff_t(n1 + 2205)),
              std::vector<float>(2205, 0.0f));
    fx::expectChunk(r.samples, n1 + 2205, second, "en", fx::kM1, 8);

    // One chunk: the synthesizer's output alone; a negative silence adds nothing but lowers the duration.
    const auto one = manager->synthesize(second, "en", m1, 1, 1.0f, 0.05f);
    EXPECT_EQ(one.samples.size(), n2);
    EXPECT_FLOAT_EQ(one.duration, d2);
    const auto negative = manager->synthesize(first + " " + second, "en", m1, 1, 1.0f, -0.5f);
    EXPECT_EQ(negative.samples.size(), n1 + n2);
    EXPECT_FLOAT_EQ(negative.duration, d1 + (d2 - 0.5f));

    // Japanese chunks at 57 characters, other codes at 70.
    std::string kana;
    for (int w = 0; w < 16; ++w) kana += std::string(w ? " " : "") + "\u304B\u304C\u307F";
    for (const std::string lang : {"ja", "en"}) {
        const auto chunks = Supertonic3TextChunker::chunk(kana, lang == "ja" ? 57 : 70);
        float expected = 0;
        for (const auto& c : chunks) expected += fx::durationOf(c, lang, fx::kM1);
        EXPECT_EQ(chunks.size(), lang == "ja" ? 2u : 1u);
        EXPECT_NEAR(manager->synthesize(kana, lang, m1, 1, 1.0f, 0.0f).duration, expected, 1e-4) << lang;
    }

    // A Korean chunk past 128 scalars after decomposition is spoken whole, in pieces.
    std::string korean;
    for (int w = 0; w < 9; ++w) korean += std::string(w ? " " : "") + "\uD55C\uAD6D\uC5B4\uC785\uB2C8";
    ASSERT_EQ(Supertonic3TextChunker::chunk(korean, 57).size(), 1u);
    const auto pieces = Supertonic3TextChunker::fitProcessedLength(korean, "ko", 128);
    ASSERT_EQ(pieces.size(), 2u);
    const auto k = manager->synthesize(korean, "ko", m1, 1, 1.0f, 0.0f);
    EXPECT_EQ(k.samples.size(), fx::samplesOf(fx::durationOf(pieces[0], "ko", fx::kM1)) +
                                    fx::samplesOf(fx::durationOf(pieces[1], "ko", fx::kM1)));
    fx::expectChunk(k.samples, 0, pieces[0], "ko", fx::kM1, 1);
    fx::expectChunk(k.samples, fx::samplesOf(fx::durationOf(pieces[0], "ko", fx::kM1)), pieces[1], "ko", fx::kM1, 1);
}

TEST_F(Supertonic3ManagerTest, SurvivesBadInput) {
    Supertonic3Manager manager(std::nullopt, Units::all, VE::aneBucketed(Q::int4));
    EXPECT_FALSE(manager.isAvailable());
    manager.cleanup();
    EXPECT_EQ(fx::errorOf([&] { manager.synthesize("Hi", "en", voice(Supertonic3Voice::m1)); }), Kind::notInitialized);
    manager.initialize();
    manager.initialize();
    const auto m1 = voice(Supertonic3Voice::m1);
    auto shortData = m1;
    shortData.ttlValues.resize(100);

    struct Case {
        std::string name;
        std::function<void()> call;
        Kind kind;
        std::string needle;
    };
    const std::vector<Case> cases = {
        {"blank", [&] { manager.synthesize(" \n\t ", "en", m1); }, Kind::emptyText, "empty text"},
        {"zh", [&] { manager.synthesize("Hi", "zh", m1); }, Kind::unsupportedLanguage, "'zh'"},
        {"EN", [&] { manager.synthesize("Hi", "EN", m1); }, Kind::unsupportedLanguage, "'EN'"},
        {"negative steps", [&] { manager.synthesize("Hi", "en", m1, -1); }, Kind::inferenceFailed, "step count -1"},
        {"silence not finite", [&] { manager.synthesize("Hi", "en", m1, 8, 1.0f, NAN); }, Kind::inferenceFailed, "silence"},
        {"silence too long", [&] { manager.synthesize("Hi", "en", m1, 8, 1.0f, 1e9f); }, Kind::inferenceFailed, "silence"},
        {"missing voice", [&] { voice(Supertonic3Voice::f3); }, Kind::downloadFailed, "voice F3 missing after download"},
        {"short data", [&] { manager.synthesize("Hi", "en", shortData); }, Kind::invalidTensorShape, "tensor"},
        {"513 frames", [&] { manager.synthesize("Hello there friend", "en", m1, 1, 0.05f); }, Kind::inferenceFailed,
         "exceeds largest ANE bucket 512"},
    };
    for (const auto& c : cases) {
        const auto before = s3::predictionCount().load();
        std::string message;
        EXPECT_EQ(fx::errorOf(c.call, &message), c.kind) << c.name;
        EXPECT_NE(message.find(c.needle), std::string::npos) << c.name << ": " << message;
        if (c.name != "513 frames") {
            EXPECT_EQ(s3::predictionCount().load(), before) << c.name << " ran a model";
        }
        speaksAgain(manager);
    }
    EXPECT_EQ(Supertonic3Voice::fromName("F6"), std::nullopt);
    EXPECT_TRUE(fs::exists(folder() / "Vocoder.mlmodelc/coremldata.bin"));

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(fx::errorOf([&] { manager.synthesize("Hi", "en", m1); }), Kind::notInitialized);
    manager.initialize();
    speaksAgain(manager);
}

TEST_F(Supertonic3ManagerTest, BadFilesInTheFolder) {
    test::TempDir root;
    fx::writeFolder(root.path());
    const fs::path f = root.path() / "supertonic-3";
    const auto m1 = Supertonic3VoiceStyle::load(f / "voice_styles/M1.json");

    fx::writeText(f / "unicode_indexer.json", R"({"a": 1})");
    Supertonic3Manager manager(root.path(), Units::all, VE::dynamic(Q::int8));
    std::string message;
    EXPECT_EQ(fx::errorOf([&] { manager.initialize(); }, &message), Kind::unicodeIndexerLoadFailed);
    EXPECT_EQ(message.rfind("Supertonic3 unicode_indexer.json load failed: ", 0), 0u);
    EXPECT_FALSE(manager.isAvailable());

    fx::writeText(f / "unicode_indexer.json", fx::indexerJson());
    fx::writeText(f / "tts.json", R"({"ae":{"sample_rate":44100}})");
    manager.initialize();
    EXPECT_TRUE(env_.logged("Failed to decode tts.json ("));
    EXPECT_EQ(manager.store()->config(), Supertonic3Config::defaults());
    const auto r = manager.synthesize("Hello world", "en", m1, 3, 1.0f);
    fx::expectChunk(r.samples, 0, "Hello world", "en", fx::kM1, 3);
    EXPECT_TRUE(hub_.requests().empty());
}

// Cancelled while it downloads: the family's download failure, still a cancellation.
TEST_F(Supertonic3ManagerTest, ACancelledDownloadIsADownloadFailureThatStaysACancellation) {
    test::expectCancelledDownloadFailure<Supertonic3Error>(
        [&](const CancellationToken& c) { Supertonic3ResourceDownloader::ensureModels(env_.root() / "cancelled", std::nullopt, {}, c); },
        "Supertonic3 download failed: ");
}

}  // namespace
}  // namespace zov::speech
