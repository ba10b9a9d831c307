// The v3 set end to end on the loopback hub under test pins: verified assets,
// the bucketed pipeline speaking like the legacy chain (decoder path up to 200
// frames, fallback above), tampered files, listing faults and bad input.
#include "speech/tts/kokoro/v3/pipeline.hpp"

#include <gtest/gtest.h>

#include "speech/runtime/model_hub.hpp"
#include "speech/tts/kokoro/arrays.hpp"
#include "speech/tts/kokoro/manager.hpp"
#include "tests/speech/tts/kokoro/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace kt = zov::test::kokoro;
namespace ks = zov::testing::kokoro;
using platform::coreml::MLMultiArrayDataType;

std::string v3Failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const KokoroAneError& e) {
        return e.what();
    } catch (const KokoroAneV3Error& e) {
        return e.text();
    }
    return "no error";
}

// Phonemes whose encoded ids give about `frames` acoustic frames.
std::string phonemesFor(int scalars) { return std::string(std::size_t(scalars), 'a'); }

class KokoroV3Test : public ::testing::Test {
protected:
    void SetUp() override {
        kt::registerStandIns();
        kt::publish(hub_, kt::lexiconJSON({"hello"}));
    }
    fs::path root() const { return home_ / ".cache/pexlaaudio/Models/kokoro-82m-coreml/ANE-v3" / std::string(40, 'a') / "en"; }
    std::set<std::string> fetched() const {
        std::set<std::string> out;
        for (const auto& r : hub_.requests()) out.insert(r.path);
        return out;
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    fs::path home_ = env_.root() / "home";
    test::ScopedHome scopedHome_{home_};
};

TEST_F(KokoroV3Test, SpeaksThroughBucketsAndFallsBackAboveTheLargestDecoder) {
    kt::ScopedPins pins(kt::publishV3(hub_));
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, std::nullopt, KokoroAneComputeUnits::defaultUnits(),
                             nullptr, KokoroAneVersion::v3);
    const struct {
        int scalars;
        bool fast;
        const char* albert;
    } cases[] = {{10, true, "Albert_32"}, {40, true, "Albert_64"}, {250, false, "Albert"}};
    for (const auto& c : cases) {
        const auto phonemes = phonemesFor(c.scalars);
        const auto r = manager.synthesizeFromPhonemesDetailed(phonemes);
        const auto ids = kt::vocab().encode(phonemes);
        ASSERT_EQ(kt::idsOf(kt::decode(r.samples())), kt::expectedFrameIds(ids)) << c.scalars;
        const auto frames = kt::decode(r.samples());
        const double amplitude = ks::amplitudeOf(kt::timbreOf(0, c.scalars - 1));
        for (const auto& f : frames) ASSERT_NEAR(f.amplitude, amplitude, 3e-3) << c.scalars;
        EXPECT_EQ(r.usedFastVocoder(), c.fast) << c.scalars;
        EXPECT_EQ(r.timings().decoder > 0, c.fast) << c.scalars;
        EXPECT_GT(r.timings().albert, 0) << c.albert;
    }
    EXPECT_TRUE(fs::exists(root() / "manifest.json"));
    EXPECT_TRUE(fs::exists(root() / "base/KokoroAlbert.mlpackage/Data/com.apple.CoreML/weights/weight.bin"));
    EXPECT_FALSE(fs::exists(root() / "notes"));

    // Everything verified is used again without a request.
    hub_.clearRequests();
    KokoroAneManager again(KokoroAneVariant::english, std::nullopt, std::nullopt, KokoroAneComputeUnits::defaultUnits(),
                           nullptr, KokoroAneVersion::v3);
    again.synthesizeFromPhonemes("hɛlɔ");
    EXPECT_TRUE(hub_.requests().empty()) << *fetched().begin();
}

TEST_F(KokoroV3Test, GeneratorFormsAndTheTailAfterAnXPre) {
    for (const bool refS : {false, true}) {
        test::TestHub hub;
        test::HubEnvironment env(hub);
        test::ScopedHome home(env.root() / "home");
        kt::publish(hub, kt::lexiconJSON({"hello"}));
        kt::ScopedPins pins(kt::publishV3(hub, refS, refS ? "" : "x_pre"));
        KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::aneTailGpu(), KokoroAneVariant::english,
                                  KokoroAneVersion::v3);
        store.loadIfNeeded();
        const auto phonemes = phonemesFor(12);
        const auto ids = store.vocabulary().encode(phonemes);
        const auto style = store.voicePack("af_heart").slice(12);
        const auto r = store.synthesizeV3(ids, style.styleS, style.styleTimbre, 1.0f);
        EXPECT_EQ(kt::idsOf(kt::decode(r.samples())), kt::expectedFrameIds(ids)) << refS;
        EXPECT_TRUE(r.usedFastVocoder());
        EXPECT_EQ(r.timings().tail > 0, !refS);
    }
}

TEST_F(KokoroV3Test, MalformedModelOutputsFailTheCallAndLeaveThePipelineUsable) {
    const struct {
        const char* model;
        const char* knob;
        int failing;  // phoneme scalars of the failing call
        std::string error;
        int passing;  // a later call that still succeeds (0: none does)
    } rows[] = {
        {"KokoroPostAlbert", "nan_duration", 10, "Invalid predicted durations", 0},
        // 16 of the bucket's 32 rows come back: enough for 10 scalars, not for 20.
        {"KokoroAlbert_32", "short_bert_dur", 20, "Invalid model output", 10},
        {"KokoroDecoderPre_120", "missing_output", 10, "features", 250},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.knob);
        test::TestHub hub;
        test::HubEnvironment env(hub);
        test::ScopedHome home(env.root() / "home");
        kt::publish(hub, kt::lexiconJSON({"hello"}));
        kt::ScopedPins pins(kt::publishV3(hub, false, "", {{row.model, row.knob}}));
        KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, std::nullopt,
                                 KokoroAneComputeUnits::defaultUnits(), nullptr, KokoroAneVersion::v3);
        EXPECT_EQ(v3Failure([&] { manager.synthesizeFromPhonemes(phonemesFor(row.failing)); }), row.error);
        if (row.passing == 0) continue;
        const auto phonemes = phonemesFor(row.passing);
        const auto r = manager.synthesizeFromPhonemesDetailed(phonemes);
        EXPECT_EQ(kt::idsOf(kt::decode(r.samples())), kt::expectedFrameIds(kt::vocab().encode(phonemes)));
    }
}

TEST_F(KokoroV3Test, ArgumentsOutsideTheModelsRangeAreRefusedBeforeAnyPrediction) {
    kt::ScopedPins pins(kt::publishV3(hub_));
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                              KokoroAneVersion::v3);
    store.loadIfNeeded();
    const auto style = store.voicePack("af_heart").slice(3);
    const std::string refused = "Expected 2...512 valid tokens, finite 256-value style and positive speed";
    std::vector<float> nanStyle = style.styleS;
    nanStyle[7] = NAN;
    const std::vector<float> shortStyle(style.styleS.begin(), style.styleS.end() - 1);
    const std::vector<std::int32_t> three = {0, 43, 0};
    const struct {
        const char* what;
        std::vector<std::int32_t> ids;
        std::vector<float> styleS;
        float speed;
        bool passesTheCheck;
    } rows[] = {
        {"one id", {0}, style.styleS, 1.0f, false},
        {"513 ids", std::vector<std::int32_t>(513, 1), style.styleS, 1.0f, false},
        {"id 178", {0, 178, 0}, style.styleS, 1.0f, false},
        {"negative id", {0, -1, 0}, style.styleS, 1.0f, false},
        {"255-value style", three, shortStyle, 1.0f, false},
        {"NaN in the style", three, nanStyle, 1.0f, false},
        {"speed 0", three, style.styleS, 0.0f, false},
        {"negative speed", three, style.styleS, -1.0f, false},
        {"speed 70000", three, style.styleS, 70000.0f, false},
        {"NaN speed", three, style.styleS, NAN, false},
        {"two ids", {0, 0}, style.styleS, 1.0f, true},
        {"id 177", {0, 177, 0}, style.styleS, 1.0f, true},
        {"speed 65504", three, style.styleS, 65504.0f, true},
        // Passes the argument check; the durations it gives are then too long.
        {"speed 2^-24", three, style.styleS, 5.9604645e-8f, true},
    };
    for (const auto& row : rows) {
        const auto error = v3Failure([&] { store.synthesizeV3(row.ids, row.styleS, style.styleTimbre, row.speed); });
        if (row.passesTheCheck)
            EXPECT_NE(error, refused) << row.what;
        else
            EXPECT_EQ(error, refused) << row.what;
    }
    EXPECT_EQ(v3Failure([&] { store.synthesizeV3(three, style.styleS, style.styleTimbre, 5.9604645e-8f); }),
              "Invalid predicted durations");
    const auto r = store.synthesizeV3({0, 177, 0}, style.styleS, style.styleTimbre, 1.0f);
    EXPECT_EQ(kt::idsOf(kt::decode(r.samples())), kt::expectedFrameIds({0, 177, 0}));
}

TEST_F(KokoroV3Test, AssetsAreVerifiedAndTamperingIsRefused) {
    const auto testPins = kt::publishV3(hub_);
    // The defaults vouch for no published set here.
    EXPECT_EQ(v3Failure([] { KokoroAneV3Assets::ensure(KokoroAneVariant::english, std::nullopt); }),
              "KokoroAne download failed: Invalid pinned v3 manifest checksum");
    EXPECT_TRUE(test::treeOf(home_ / ".cache/pexlaaudio/Models/kokoro-82m-coreml/ANE-v3").empty());

    kt::ScopedPins pins(testPins);
    const auto where = KokoroAneV3Assets::ensure(KokoroAneVariant::english, std::nullopt);
    EXPECT_EQ(where, root());

    // A flipped byte is fetched again; a hub answer that does not match leaves the old file.
    const fs::path source = root() / "fast/native-source.json";
    std::string bytes = readFile(source);
    bytes[5] ^= 1;
    atomicWriteFile(source, bytes);
    hub_.changeFile(kt::kRepo(), "ANE-v3/fast/native-source.json", bytes);
    EXPECT_EQ(v3Failure([] { KokoroAneV3Assets::ensure(KokoroAneVariant::english, std::nullopt); }),
              "KokoroAne download failed: Checksum mismatch: fast/native-source.json");
    EXPECT_EQ(readFile(source), bytes);
    hub_.changeFile(kt::kRepo(), "ANE-v3/fast/native-source.json", kt::nativeSourceJSON());
    EXPECT_NO_THROW(KokoroAneV3Assets::ensure(KokoroAneVariant::english, std::nullopt));
    EXPECT_EQ(readFile(source), kt::nativeSourceJSON());

    // A compiled bundle beside a package stands in for it.
    fs::remove_all(root() / "fast/KokoroAlbert_32.mlpackage");
    ks::writeBundle(root() / "fast/KokoroAlbert_32.mlmodelc", ks::describe("KokoroAlbertBucket", {}, {}));
    hub_.clearRequests();
    EXPECT_NO_THROW(KokoroAneV3Assets::ensure(KokoroAneVariant::english, std::nullopt));
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_FALSE(fs::exists(root() / "fast/KokoroAlbert_32.mlpackage"));

    EXPECT_EQ(v3Failure([] { KokoroAneV3Assets::ensure(KokoroAneVariant::spanish, std::nullopt); }),
              "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
}

TEST_F(KokoroV3Test, BaseListingIsPagedAndItsFaultsAreNamed) {
    kt::ScopedPins pins(kt::publishV3(hub_));
    hub_.setPageSize(7);
    EXPECT_NO_THROW(KokoroAneV3Assets::ensure(KokoroAneVariant::english, std::nullopt));
    EXPECT_GT(hub_.listingRequests().size(), 2u);

    fs::remove(root() / "base-index-v3.json");
    hub_.failListing({.status = 500});
    EXPECT_EQ(v3Failure([] { KokoroAneV3Assets::ensure(KokoroAneVariant::english, std::nullopt); }),
              "KokoroAne download failed: Unable to list pinned base packages");

    // An index that decodes but lacks a required file is refused without asking the hub.
    atomicWriteFile(root() / "base-index-v3.json", "[]");
    hub_.clearRequests();
    EXPECT_EQ(v3Failure([] { KokoroAneV3Assets::ensure(KokoroAneVariant::english, std::nullopt); }),
              "KokoroAne download failed: Pinned base packages are incomplete");
    EXPECT_TRUE(hub_.listingRequests().empty());

    // A listing of more than 1,000 pages is given up after the 1,000th.
    fs::remove(root() / "base-index-v3.json");
    for (int k = 0; k < 1000; ++k) hub_.addFile(kt::kRepo(), "ANE/extra/" + std::to_string(k), "x", false);
    hub_.setPageSize(1);
    hub_.clearRequests();
    EXPECT_EQ(v3Failure([] { KokoroAneV3Assets::ensure(KokoroAneVariant::english, std::nullopt); }),
              "KokoroAne download failed: Unable to list pinned base packages");
    EXPECT_EQ(hub_.listingRequests().size(), 1000u);
}

TEST(KokoroV3Assets, ContentIdsPathsVoicesAndManifestSelection) {
    test::TempDir dir;
    const std::string content = "base file\ncontent\n";
    atomicWriteFile(dir / "f", content);
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("git hash-object " + test::q(dir / "f")).c_str(), "r"), pclose);
    char buf[64] = {};
    ASSERT_TRUE(p && fgets(buf, sizeof buf, p.get()));
    const std::string blob = text::trim(buf);
    using Tree = KokoroAneV3Assets::TreeFile;
    const auto size = std::int64_t(content.size());
    EXPECT_TRUE(KokoroAneV3Assets::matches(content, Tree{"file", "ANE/x", size, blob, std::nullopt}));
    EXPECT_TRUE(KokoroAneV3Assets::matches(content, Tree{"file", "ANE/x", size, "0", sha256Hex(content)}));
    EXPECT_FALSE(KokoroAneV3Assets::matches(content, Tree{"file", "ANE/x", std::nullopt, blob, std::nullopt}));
    EXPECT_FALSE(KokoroAneV3Assets::matches(content, Tree{"file", "ANE/x", size, text::toUpper(blob), std::nullopt}));

    for (const std::string bad : {"", "/a", "a//b", "a/../b", "./a", "a/", "a\\b", "a?b", "a%2e"})
        EXPECT_EQ(v3Failure([&] { KokoroAneV3Assets::validatePath(bad); }), "KokoroAne download failed: Unsafe asset path: " + bad);
    EXPECT_NO_THROW(KokoroAneV3Assets::validatePath("fast/x.mlpackage/Data/a.bin"));

    const struct {
        std::string voice;
        KokoroAneVariant variant;
        std::string error;
    } voices[] = {
        {"Af_heart", KokoroAneVariant::english, "Voice 'Af_heart' does not belong to english"},
        {"af-heart", KokoroAneVariant::english, "Voice 'af-heart' does not belong to english"},
        {"zf_001", KokoroAneVariant::english, "Voice 'zf_001' does not belong to english"},
        {"ef_dora", KokoroAneVariant::spanish, "Unsupported ANE-v3 language"},
    };
    for (const auto& v : voices)
        EXPECT_EQ(v3Failure([&] { KokoroAneV3Assets::ensureVoice(v.voice, v.variant, dir.path()); }),
                  "KokoroAne voice pack is invalid: " + v.error);
    // The bare prefix passes the name rule; a valid pack at the top level wins over voices/.
    atomicWriteFile(dir / "af_.bin", kt::voicePackBytes(0));
    EXPECT_EQ(KokoroAneV3Assets::ensureVoice("af_", KokoroAneVariant::english, dir.path()), dir / "af_.bin");
    std::string nan = kt::voicePackBytes(0);
    const float q = NAN;
    std::memcpy(nan.data() + 400, &q, 4);
    EXPECT_FALSE(KokoroAneVoicePack::isUsableBinary(nan));

    auto json = nlohmann::json::parse(kt::voicePackJSON(0));
    json["0"] = {1};
    EXPECT_EQ(KokoroAneV3Assets::decodeEnglishVoice(json.dump()), kt::voicePackBytes(0));
    json["37"].erase(0);
    EXPECT_EQ(v3Failure([&] { KokoroAneV3Assets::decodeEnglishVoice(json.dump()); }),
              "KokoroAne voice pack is invalid: Invalid English voice row 37");

    EXPECT_EQ(v3Failure([] { KokoroAneV3Assets::selectedFiles(R"({"schema_version": 2})"); }),
              "KokoroAne download failed: Unsupported v3 manifest");
    EXPECT_EQ(v3Failure([] {
                  KokoroAneV3Assets::selectedFiles(
                      R"({"schema_version": 1, "files": [{"path": "x/../y", "bytes": 1, "sha256": ""}]})");
              }),
              "KokoroAne download failed: Unsafe asset path: x/../y");
    EXPECT_EQ(v3Failure([] { KokoroAneV3Assets::selectedFiles(R"({"schema_version": 1, "files": []})"); }),
              "KokoroAne download failed: Incomplete v3 manifest");
}

TEST(KokoroV3Pipeline, ResizesTimeAndRefusesBadInput) {
    const auto a = KokoroAneArrays::float16Array({1, 4, 10}, [] {
        std::vector<float> v(40);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(i);
        return v;
    }());
    const auto cut = KokoroAneV3Pipeline::resizeTime(a, 6);
    EXPECT_EQ(cut.shape(), (platform::coreml::Shape{1, 4, 6}));
    EXPECT_EQ((cut[std::vector<std::int64_t>{0, 3, 5}].floatValue()), 35.0f);
    const auto grown = KokoroAneV3Pipeline::resizeTime(a, 12);
    EXPECT_EQ((grown[std::vector<std::int64_t>{0, 2, 9}].floatValue()), 29.0f);
    EXPECT_EQ((grown[std::vector<std::int64_t>{0, 2, 11}].floatValue()), 0.0f);
    for (const auto& bad : {KokoroAneArrays::float32Array({1, 10}, std::vector<float>(10)),
                            KokoroAneArrays::float16Array({2, 10}, std::vector<float>(20))})
        EXPECT_EQ(v3Failure([&] { KokoroAneV3Pipeline::resizeTime(bad, 5); }), "Invalid resize shape");
    EXPECT_EQ(v3Failure([&] { KokoroAneV3Pipeline::resizeTime(a, 0); }), "Invalid resize shape");

    // Compiling a package leaves nothing behind in the temporary folder.
    kt::registerStandIns();
    test::TempDir packages;
    const fs::path scratch = packages / "tmp";
    fs::create_directories(scratch);
    const fs::path package = packages / "KokoroAlbert_32.mlpackage";
    atomicWriteFile(package / "Manifest.json", "{}");
    atomicWriteFile(package / "metadata.json",
                    ks::describe("KokoroAlbertBucket", {}, {{"bert_dur", "float32"}}, {{"bucket", "32"}}).dump());
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", scratch.c_str(), 1);
    EXPECT_NO_THROW(KokoroAneV3Pipeline::open(packages.path(), "KokoroAlbert_32",
                                              platform::coreml::MLComputeUnits::cpuAndNeuralEngine, false));
    if (saved)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(fs::exists(packages / "KokoroAlbert_32.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(fs::is_empty(scratch));

    test::TempDir dir;
    for (const char* name : {"KokoroAlbert_32.mlmodelc", "KokoroAlbert_32.mlpackage", "KokoroAlbert_x.mlmodelc",
                             "KokoroAlbert_64.mlpackage", "Other_16.mlmodelc"})
        fs::create_directories(dir / name);
    EXPECT_EQ(KokoroAneV3Pipeline::buckets(dir.path(), "KokoroAlbert_"), (std::vector<std::int64_t>{32, 64}));
}

}  // namespace
}  // namespace zov::speech
