// The model set fetched from the loopback hub into a temporary home: which
// files each backend and variant asks for, in which order, what a damaged
// download or a file of the wrong size leads to, and that the result loads and
// transcribes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/coreai/availability.hpp"
#include "speech/asr/lfm3/manager.hpp"
#include "speech/runtime/model_cache.hpp"
#include "tests/plugins/lfm3_standins.hpp"
#include "tests/speech/asr/hub_home.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace standin = testing::lfm3;
namespace tone = testing::tone;
namespace ai = platform::coreai;
namespace fs = std::filesystem;
using E = LFM3AudioError;

const std::string kMainRepo = "PexlaInference/lfm3-audio-2b-coreml";
const std::string kCoreAIRepo = "PexlaInference/lfm3-audio-2b-coreai";
// Rows enough for every id the test tokenizer and the stand-ins feed back, so
// the published table stays a few megabytes instead of its real 500.
constexpr std::int64_t kDownloadVocab = 1100;
constexpr std::int64_t kDepthTableBytes = 49571840;

// A file's bytes in one read (the speech tables are large).
std::string bytesOfFile(const fs::path& path) {
    std::string out(static_cast<std::size_t>(fs::file_size(path)), '\0');
    std::ifstream(path, std::ios::binary).read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

// One hub file: a path below a ".mlmodelc" folder stands for that folder.
std::string requiredEntryOf(const std::string& path) {
    const auto at = path.find(".mlmodelc/");
    return at == std::string::npos ? path : path.substr(0, at + 9);
}

struct LFM3DownloadFixture : ::testing::Test {
    void SetUp() override {
        standin::registerExecutors();
        ai::setAvailabilityOverride(true);
        const fs::path main = staging.path() / "main", coreAI = staging.path() / "coreai";
        standin::writeModelFolder(main);
        standin::writeSpeechFiles(main);
        standin::writeCoreAIFolder(coreAI);
        auto config = nlohmann::json::parse(test::readAll(main / "assets" / "config.json"));
        config["embedding"]["shape"] = {kDownloadVocab, 2048};
        std::ofstream(main / "assets" / "config.json", std::ios::trunc) << config.dump(1);
        fs::resize_file(main / "assets" / "embed_tokens.f16.bin", kDownloadVocab * 4096);
        for (const auto& [repo, folder] : {std::pair{kMainRepo, main}, std::pair{kCoreAIRepo, coreAI}})
            for (const auto& path : test::treeOf(folder))
                if (publishesSpeech() || (!path.ends_with("_tables.f16.bin") && !path.ends_with("codebook_embedding.f16.bin")))
                    hub.addFile(repo, path, bytesOfFile(folder / path), path.ends_with(".bin"));
    }
    // The speech tables are 150 MB; tests of recognition alone leave them out.
    virtual bool publishesSpeech() const { return true; }
    void TearDown() override {
        ai::setAvailabilityOverride(std::nullopt);
        LFM3AudioConfig::setFreeDiskBytesProbe({});
    }

    fs::path mainFolder() const { return home.modelsRoot() / "lfm3-audio-2b"; }
    void setFreeDisk(std::int64_t bytes) {
        LFM3AudioConfig::setFreeDiskBytesProbe([bytes] { return std::optional<std::int64_t>(bytes); });
    }
    // A fresh start: nothing downloaded, no requests recorded.
    void clearHome() {
        fs::remove_all(home.modelsRoot());
        hub.clearRequests();
        hub.clearFaults();
        home.env().log().clear();
    }
    // The repository of each file request, in order, and the set of required
    // entries fetched per repository.
    std::vector<std::string> fetchOrder() const {
        std::vector<std::string> out;
        for (const auto& r : hub.resolveRequests()) out.push_back(r.path.find(kCoreAIRepo) != std::string::npos ? kCoreAIRepo : kMainRepo);
        return out;
    }
    std::multiset<std::string> fetched(const std::string& repo) const {
        std::multiset<std::string> out;
        const std::string prefix = "/" + repo + "/resolve/main/";
        for (const auto& r : hub.resolveRequests())
            if (r.path.rfind(prefix, 0) == 0) out.insert(r.path.substr(prefix.size()));
        return out;
    }
    std::set<std::string> fetchedEntries(const std::string& repo) const {
        std::set<std::string> out;
        for (const auto& p : fetched(repo)) out.insert(requiredEntryOf(p));
        return out;
    }
    // Every file the main folder holds under its final name is the hub's, byte for byte.
    void expectNoHalfWrittenFile(const std::string& label) {
        if (!fs::exists(mainFolder())) return;
        for (const auto& path : test::treeOf(mainFolder())) {
            if (path.ends_with(".partial") || path.find(".partial.") != std::string::npos || path.starts_with("."))
                continue;
            EXPECT_EQ(ModelCache::fileSHA256Hex(mainFolder() / path), hub.sha256Of(kMainRepo, path)) << label << ": " << path;
        }
    }

    test::TestHub hub;
    test::HubHome home{hub};
    test::TempDir staging;
};

// Two words the stand-ins read back from tone-coded audio.
std::vector<float> twoWordClip() {
    return tone::synthesize({std::nullopt, 3, 3, 3, std::nullopt, std::nullopt, 7, 7, 7, std::nullopt});
}
std::string twoWordText() { return standin::wordText(2) + " " + standin::wordText(6); }

TEST_F(LFM3DownloadFixture, FetchesWhatEachBackendAndVariantNeeds) {
    const std::set<std::string> shared{"assets/config.json", "assets/tokenizer.json", "assets/embed_tokens.f16.bin",
                                       "coreml/AudioEncoder-fp16.mlmodelc"};
    const std::set<std::string> backbone{"coreml/LFM3-A-C4160-int8b32.mlmodelc", "coreml/LFM3-B-C4160-int8b32.mlmodelc",
                                         "coreml/LFM3-Head-int8b32.mlmodelc"};
    const std::set<std::string> codec{"coreml/CodecDecoder-fp16.mlmodelc", "assets/codebook_embedding.f16.bin",
                                      "assets/codec_head.f32.bin"};
    const std::set<std::string> depth{"coreml/DepthDecoder-fp16.mlmodelc", "assets/depth_tables.f16.bin"};
    auto bundle = [](const std::string& name) {
        const std::string b = "coreai/" + name + ".aimodel/";
        return std::set<std::string>{b + "main.mlirb", b + "main.hash", b + "metadata.json"};
    };
    auto join = [](std::initializer_list<std::set<std::string>> sets) {
        std::set<std::string> out;
        for (const auto& s : sets) out.insert(s.begin(), s.end());
        return out;
    };
    const auto lmBundle = bundle("LFM3-Audio-u8b32-f16L20-23");
    struct Case {
        LFM3AudioBackend backend;
        bool speech;
        std::set<std::string> main, coreAI;
    };
    const std::vector<Case> cases{
        {LFM3AudioBackend::coreML, false, join({shared, backbone}), {}},
        {LFM3AudioBackend::coreML, true, join({shared, backbone, codec, depth}), {}},
        {LFM3AudioBackend::coreAI, false, shared, lmBundle},
        {LFM3AudioBackend::coreAI, true, join({shared, codec}), join({lmBundle, bundle("DepthDecoder-fp16-gpu")})},
    };
    EXPECT_EQ(cases[0].main.size(), 7u);
    EXPECT_EQ(cases[1].main.size(), 12u);
    for (const auto& c : cases) {
        const std::string label = rawValue(c.backend) + (c.speech ? " with speech" : "");
        clearHome();
        auto models = LFM3AudioModels::downloadAndLoad(c.backend, c.speech);
        EXPECT_EQ(fetchedEntries(kMainRepo), c.main) << label;
        EXPECT_EQ(fetchedEntries(kCoreAIRepo), c.coreAI) << label;
        // Nothing is fetched twice, and the Core AI bundles come first.
        const auto order = fetchOrder();
        for (const auto& repo : {kMainRepo, kCoreAIRepo}) {
            const auto files = fetched(repo);
            EXPECT_EQ(files.size(), std::set<std::string>(files.begin(), files.end()).size()) << label;
        }
        EXPECT_TRUE(std::is_partitioned(order.begin(), order.end(), [](const auto& r) { return r == kCoreAIRepo; }))
            << label;
        EXPECT_EQ(models.includesSpeech, c.speech) << label;
        EXPECT_EQ(models.backend, c.backend) << label;
        expectNoHalfWrittenFile(label);

        // A second call finds everything in place and fetches nothing.
        hub.clearRequests();
        LFM3AudioManager manager(LFM3AudioModels::downloadAndLoad(c.backend, c.speech));
        EXPECT_TRUE(hub.resolveRequests().empty()) << label;
        if (!c.speech) {
            EXPECT_EQ(manager.transcribe(twoWordClip()).text, twoWordText()) << label;
        } else {
            EXPECT_EQ(manager.synthesize("Hi", LFM3AudioVoice::female, "English", 3, 20).frames, 2) << label;
        }
    }

    // Without Core AI nothing is asked of the hub at all.
    clearHome();
    ai::setAvailabilityOverride(false);
    EXPECT_EQ(test::messageOf([] { LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreAI, true); }),
              "The LFM3-Audio Core AI backend needs macOS 27 / iOS 27 (Core AI); use .coreML");
    EXPECT_TRUE(hub.requests().empty());
}

// Depth tables one byte short on the hub. With 29,999,999,999 free bytes or
// fewer the error is `lowDiskSpace` and the folder stays as fetched; with more
// room the kept folder is purged and fetched once more, and the size error is
// final.
TEST_F(LFM3DownloadFixture, WrongSizeDepthTablesOnTheHub) {
    const std::string tables = "assets/depth_tables.f16.bin";
    std::string shortTables = hub.content(kMainRepo, tables);
    shortTables.pop_back();
    hub.changeFile(kMainRepo, tables, shortTables);
    const std::string sizeError = "Invalid LFM3-Audio model: depth_tables.f16.bin is " +
                                  std::to_string(kDepthTableBytes - 1) + " bytes, expected " +
                                  std::to_string(kDepthTableBytes);
    struct Case {
        std::int64_t free;
        std::string error;
        bool purged;
    };
    const std::vector<Case> cases{
        {29999999999,
         "LFM3-Audio failed to load with 29 GB free disk; the system likely purged Core ML's compile cache mid-load. "
         "Free at least 30 GB and retry: " + sizeError,
         false},
        {30000000000, sizeError, true},
    };
    clearHome();
    for (const auto& c : cases) {
        hub.clearRequests();
        home.env().log().clear();
        setFreeDisk(c.free);
        EXPECT_EQ(test::messageOf([] { LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, true); }), c.error);
        // Each file once: the first download, or the one after the purge.
        const auto files = fetched(kMainRepo);
        EXPECT_EQ(files.size(), std::set<std::string>(files.begin(), files.end()).size()) << c.free;
        EXPECT_EQ(fetchedEntries(kMainRepo).size(), 12u) << c.free;
        EXPECT_EQ(home.env().logged("Deleting cache and re-downloading"), c.purged) << c.free;
        EXPECT_EQ(fs::file_size(mainFolder() / tables), static_cast<std::uintmax_t>(kDepthTableBytes - 1)) << c.free;
        expectNoHalfWrittenFile(std::to_string(c.free));
    }
}

struct LFM3RecognitionDownloadFixture : LFM3DownloadFixture {
    bool publishesSpeech() const override { return false; }
};

// Download faults are the hub's errors, never turned into `lowDiskSpace`; a
// file is never left under its final name half written, and a cut transfer
// resumes where it stopped.
TEST_F(LFM3RecognitionDownloadFixture, DamagedDownloads) {
    const std::string embedding = "assets/embed_tokens.f16.bin";
    const std::string embeddingBytes = hub.content(kMainRepo, embedding);
    struct Case {
        std::string label;
        std::function<void()> arrange;
        std::int64_t free;
        std::string error;  // a part of the message; "" for success
    };
    const std::vector<Case> cases{
        {"checksum", [&] { hub.setListedSha256(kMainRepo, embedding, std::string(64, 'a')); }, 1000,
         "SHA-256 mismatch"},
        {"server error",
         [&] {
             for (int i = 0; i < 12; ++i) hub.failNext(kMainRepo, embedding, test::HubFault{.status = 500});
         },
         1000, embedding},
        {"missing on the hub", [&] { hub.removeFile(kMainRepo, "assets/tokenizer.json"); }, 30000000000,
         "Model file not found: assets/tokenizer.json"},
        {"cut and resumed", [&] { hub.failNext(kMainRepo, embedding, test::HubFault{.cutAfter = 100000}); }, 1000, ""},
    };
    for (const auto& c : cases) {
        clearHome();
        setFreeDisk(c.free);
        c.arrange();
        const std::string message =
            test::messageOf([] { LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false); });
        if (c.error.empty()) {
            EXPECT_EQ(message, "") << c.label;
            EXPECT_EQ(test::digestOf(mainFolder() / embedding), sha256Hex(embeddingBytes)) << c.label;
            const auto requests = hub.resolveRequests();
            const auto resumed = std::count_if(requests.begin(), requests.end(), [&](const test::HttpRequest& r) {
                return r.path.ends_with(embedding) && r.header("range") == std::optional<std::string>("bytes=100000-");
            });
            EXPECT_EQ(resumed, 1) << c.label;
        } else {
            EXPECT_NE(message.find(c.error), std::string::npos) << c.label << ": " << message;
            EXPECT_EQ(message.find("free disk"), std::string::npos) << c.label << ": " << message;
        }
        expectNoHalfWrittenFile(c.label);
        hub.addFile(kMainRepo, "assets/tokenizer.json", test::readAll(staging.path() / "main" / "assets" / "tokenizer.json"),
                    false);
        hub.setListedSha256(kMainRepo, embedding, sha256Hex(embeddingBytes));
    }
}

}  // namespace
}  // namespace zov::speech
