// Variant folders fetched from the loopback test hub into a temporary home,
// the tokenizer repair, and tone-coded speech in two languages recorded by
// ffmpeg at 44.1 kHz stereo, fed in 10 ms buffers.
#include <gtest/gtest.h>

#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/repository.hpp"
#include "tests/speech/asr/multilingual/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using Manager = StreamingNemotronMultilingualAsrManager;
using std::nullopt;

class ScopedHome {
public:
    explicit ScopedHome(const fs::path& home) {
        if (const char* h = std::getenv("HOME")) previous_ = h;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (previous_) ::setenv("HOME", previous_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    std::optional<std::string> previous_;
};

// The variant as the hub holds it: compiled bundles and, beside them, source packages.
void publishVariant(zov::test::TestHub& hub, const std::string& subPath, const fs::path& staging) {
    tone::MultilingualBundleSet set;
    set.models = {"decoder_joint"};
    tone::writeMultilingualVariant(staging / "compiled", set);
    set.packages = true;
    tone::writeMultilingualVariant(staging / "packages", set);
    const std::string repo = Repo(Repo::nemotronMultilingual).remotePath();
    for (const auto& folder : {staging / "compiled", staging / "packages"})
        for (const auto& [path, content] : tone::folderFiles(folder))
            hub.addFile(repo, subPath + "/" + path, content, path.ends_with(".bin"));
}

fs::path modelsFolder(const fs::path& home) {
    return home / "Library" / "Application Support" / "PexlaAudio" / "Models" / "nemotron-multilingual";
}

TEST(MultilingualDownload, AVariantIsFetchedOnceAndADuplicateBlankRepaired) {
    for (auto [code, group] : std::vector<std::pair<std::string, std::string>>{
             {"EN", "latin"}, {"de", "latin"}, {"pt", "latin"}, {"en-US", "multilingual"}, {"ja", "multilingual"}, {"", "multilingual"}})
        EXPECT_EQ(Manager::languageDirectory(code), group) << code;

    zov::test::TestHub hub;
    zov::test::HubEnvironment env(hub);
    const fs::path home = env.root() / "home";
    ScopedHome scopedHome(home);
    TempDir staging;
    publishVariant(hub, "latin/1120ms", staging.path());

    int progressCalls = 0;
    const fs::path variant = Manager::downloadVariant("fr", 1120, nullopt, [&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_EQ(variant, modelsFolder(home) / "latin" / "1120ms");
    EXPECT_GT(progressCalls, 0);
    EXPECT_TRUE(fs::exists(variant / "metadata.json"));
    EXPECT_TRUE(fs::exists(variant / "encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(variant / "decoder_joint.mlmodelc"));
    EXPECT_FALSE(fs::exists(variant / "encoder.mlpackage"));

    // Cached: nothing is asked of the hub.
    hub.clearRequests();
    EXPECT_EQ(Manager::downloadVariant("it", 1120), variant);
    EXPECT_TRUE(hub.requests().empty());

    // A second "<blank>" under another id: the tokenizer alone is fetched again, once.
    const fs::path tokenizer = variant / "tokenizer.json";
    const std::string sound = tone::readFileText(tokenizer);
    std::ofstream(tokenizer) << R"({"5": "<blank>", "256": "<blank>"})";
    EXPECT_TRUE(Manager::tokenizerHasCorruptBlankEntry(tokenizer, variant / "metadata.json"));
    Manager::downloadVariant("fr", 1120);
    EXPECT_EQ(tone::readFileText(tokenizer), sound);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    ASSERT_EQ(hub.resolveRequests().size(), 1u);
    EXPECT_NE(hub.resolveRequests()[0].path.find("tokenizer.json"), std::string::npos);
    hub.clearRequests();
    Manager::downloadVariant("fr", 1120);
    EXPECT_TRUE(hub.requests().empty());

    // An interrupted repair runs again.
    fs::rename(tokenizer, variant / "tokenizer.json.corrupt");
    Manager::downloadVariant("fr", 1120);
    EXPECT_EQ(tone::readFileText(tokenizer), sound);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));

    // A repair that cannot fetch keeps the cached copy and succeeds.
    const std::string corrupt = R"({"5": "<blank>"})";
    std::ofstream(tokenizer) << corrupt;
    HFClient::setOfflineMode(true);
    EXPECT_EQ(Manager::downloadVariant("fr", 1120), variant);
    HFClient::setOfflineMode(false);
    EXPECT_EQ(tone::readFileText(tokenizer), corrupt);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));

    // The defect check answers false for every shape it does not know.
    const fs::path metadata = variant / "metadata.json";
    for (const char* text : {R"({"256": "<blank>"})", R"({"x": "<blank>", "256": "<blank>"})", R"({"5": 5, "6": "<blank>"})",
                             "[]", "{"}) {
        std::ofstream(tokenizer) << text;
        EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(tokenizer, metadata)) << text;
    }
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(variant / "missing.json", metadata));
    std::ofstream(tokenizer) << R"({"5": "<blank>"})";
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(tokenizer, variant / "missing.json"));
    // A cached folder without a tokenizer counts as sound.
    fs::remove(tokenizer);
    hub.clearRequests();
    Manager::downloadVariant("fr", 1120);
    EXPECT_TRUE(hub.requests().empty());
}

TEST(MultilingualDownload, SpeechInTwoLanguagesFromA44kStereoRecording) {
    zov::test::TestHub hub;
    zov::test::HubEnvironment env(hub);
    ScopedHome scopedHome(env.root() / "home");
    TempDir staging;
    publishVariant(hub, "latin/1120ms", staging.path());
    const auto shared = Manager::downloadAndPreloadShared("de", 1120, env.root() / "models");
    EXPECT_TRUE(fs::exists(env.root() / "models" / "nemotron-multilingual" / "latin" / "1120ms" / "metadata.json"));

    const Script script = defaultScript();
    const auto recording = recordingAt44kStereo(staging.path(), tone::synthesize(script.frames));
    for (auto [language, set] : std::vector<std::pair<std::string, char>>{{"fr", 'm'}, {"de", 'd'}}) {
        SCOPED_TRACE(language);
        Manager m;
        m.loadFromShared(shared);
        m.setLanguage(language);
        // One stream, two utterances: times count from the stream's start.
        for (int utterance = 0; utterance < 2; ++utterance) {
            for (const auto& b : recording.buffers) m.process(b);
            auto [text, timings] = m.finishWithTokenTimings();
            EXPECT_EQ(text, wordsIn(set, script.tones));
            EXPECT_EQ(m.lastDecodeStats().detectedLanguage, language);
            ASSERT_EQ(timings.size(), script.wordFrames.size());
            const int base = utterance * 4 * kChunkFrames;  // four chunks an utterance
            for (size_t i = 0; i < timings.size(); ++i)
                EXPECT_NEAR(timings[i].startTime, (base + script.wordFrames[i]) * 0.08, 1e-9) << i;
        }
    }
}

}  // namespace
}  // namespace zov::speech
