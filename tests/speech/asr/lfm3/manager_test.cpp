#include <gtest/gtest.h>

#include <future>
#include <random>

#include "speech/asr/lfm3/manager.hpp"
#include "tests/plugins/lfm3_standins.hpp"
#include "tests/speech/asr/hub_home.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "speech/runtime/hub_client.hpp"

namespace zov::speech {
namespace {

namespace standin = testing::lfm3;
namespace tone = testing::tone;
using E = LFM3AudioError;

// A script of words (a tone held for three 80 ms frames) with pauses, kept
// clear of the marks where live transcription restarts its context.
struct Script {
    std::vector<std::optional<int>> frames;
    std::vector<int> words;
    std::string text() const {
        std::string out;
        for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + standin::wordText(words[i]);
        return out;
    }
};

Script makeScript(double seconds, unsigned seed) {
    Script s;
    std::mt19937 rng(seed);
    const std::size_t total = static_cast<std::size_t>(seconds / 0.08);
    const double restart = 31 * 0.96;
    auto nearRestart = [&](std::size_t frame) {
        const double t = double(frame) * 0.08;
        const double m = std::fmod(t, restart);
        return m < 0.5 || m > restart - 0.5;
    };
    s.frames.assign(4, std::nullopt);
    while (s.frames.size() + 8 < total) {
        const std::size_t at = s.frames.size();
        if (nearRestart(at) || nearRestart(at + 3)) {
            s.frames.push_back(std::nullopt);
            continue;
        }
        // Tones up to 4.8 kHz, well inside what the MP3 encoder keeps at 16 kHz.
        const int t = static_cast<int>(rng() % 25u);
        for (int i = 0; i < 3; ++i) s.frames.push_back(tone::tokenIdForTone(t));
        s.words.push_back(t);
        const int pause = 2 + static_cast<int>(rng() % 3) + (rng() % 7 == 0 ? 12 : 0);
        s.frames.resize(s.frames.size() + static_cast<std::size_t>(pause));
    }
    s.frames.resize(total);
    return s;
}

struct ManagerFixture : ::testing::Test {
    void SetUp() override {
        standin::registerExecutors();
        standin::writeModelFolder(dir.path() / "lfm3-audio-2b");
    }
    std::unique_ptr<LFM3AudioManager> make() {
        return std::make_unique<LFM3AudioManager>(
            LFM3AudioModels::load(dir.path() / "lfm3-audio-2b", LFM3AudioBackend::coreML, std::nullopt, false));
    }
    test::TempDir dir;
};

TEST_F(ManagerFixture, OfflineAndLiveGiveTheScript) {
    auto manager = make();
    EXPECT_EQ(manager->backend(), LFM3AudioBackend::coreML);
    EXPECT_FALSE(manager->includesSpeech());
    const auto script = makeScript(75, 7);
    const auto audio = tone::synthesize(script.frames);
    ASSERT_GT(script.words.size(), 100u);

    // Three pieces, cut in silence; MP3 through the file entry.
    EXPECT_EQ(LFM3AudioConfig::splitLongAudio(audio, 30, 40, 5, 16000).size(), 3u);
    const auto mp3 = test::audioFile(dir.path(), "script", audio, "mp3");
    const auto offline = manager->transcribe(mp3);
    EXPECT_EQ(offline.text, script.text());
    EXPECT_EQ(offline.tokenCount, static_cast<std::int64_t>(script.words.size()));
    EXPECT_NEAR(offline.audioDuration, 75.0, 0.1);

    // Live, in 100 ms buffers: the same words across context restarts.
    manager->startLiveTranscription();
    try {
        manager->transcribe(audio);
        ADD_FAILURE();
    } catch (const E& e) {
        EXPECT_EQ(e.kind(), E::Case::liveSessionActive);
    }
    std::string last;
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        last = manager->appendLiveAudio(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)));
    EXPECT_EQ(manager->liveTranscript(), last);
    EXPECT_EQ(manager->finishLiveTranscription(), script.text());
    EXPECT_EQ(manager->liveTranscript(), "");
}

TEST_F(ManagerFixture, LiveSessionRules) {
    auto manager = make();
    auto expect = [](auto&& fn, E::Case kind) {
        try {
            fn();
            ADD_FAILURE();
        } catch (const E& e) {
            EXPECT_EQ(e.kind(), kind) << e.what();
        }
    };
    expect([&] { manager->appendLiveAudio({}); }, E::Case::noLiveSession);
    expect([&] { manager->finishLiveTranscription(); }, E::Case::noLiveSession);
    manager->startLiveTranscription();
    expect([&] { manager->startLiveTranscription(); }, E::Case::liveSessionActive);
    // Less than one chunk of frames: nothing decoded yet.
    const auto words = tone::synthesize({std::nullopt, 3, 3, 3, std::nullopt, 5, 5, 5, std::nullopt});
    EXPECT_EQ(manager->appendLiveAudio(std::vector<float>(15000, 0.0f)), "");
    manager->cancelLiveTranscription();
    EXPECT_EQ(manager->liveTranscript(), "");
    manager->startLiveTranscription();
    manager->appendLiveAudio(words);
    EXPECT_EQ(manager->finishLiveTranscription(), standin::wordText(2) + " " + standin::wordText(4));
    // A session that never saw a whole row feeds nothing and returns empty text.
    manager->startLiveTranscription();
    EXPECT_EQ(manager->finishLiveTranscription(), "");
}

TEST_F(ManagerFixture, OfflineEdgesAndTheGate) {
    auto manager = make();
    auto empty = manager->transcribe(std::vector<float>{});
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.tokenCount, 0);
    // Two transcriptions at once run one after the other and both finish.
    const auto a = tone::synthesize({3, 3, 3, std::nullopt, std::nullopt});
    const auto b = tone::synthesize({std::nullopt, 9, 9, 9, std::nullopt});
    auto fa = std::async(std::launch::async, [&] { return manager->transcribe(a).text; });
    auto fb = std::async(std::launch::async, [&] { return manager->transcribe(b).text; });
    EXPECT_EQ(fa.get(), standin::wordText(2));
    EXPECT_EQ(fb.get(), standin::wordText(8));
    LFM3AudioTranscription t;
    EXPECT_EQ(t.rtfx(), 0);
    t.audioDuration = 3;
    t.processingTime = 1.5;
    EXPECT_EQ(t.rtfx(), 2);
}

TEST(LFM3AudioConfigTest, Prompts) {
    auto [prefix, suffix] = LFM3AudioConfig::asrPrompt(std::nullopt);
    EXPECT_EQ(prefix, "<|startoftext|><|im_start|>system\nPerform ASR.<|im_end|>\n<|im_start|>user\n");
    EXPECT_EQ(suffix, "<|im_end|>\n<|im_start|>assistant\n");
    EXPECT_EQ(LFM3AudioConfig::asrPrompt("French").first,
              "<|startoftext|><|im_start|>system\nPerform ASR in French.<|im_end|>\n<|im_start|>user\n");
    EXPECT_EQ(LFM3AudioConfig::ttsPrompt("Hi", "English", "UK male"),
              "<|startoftext|><|im_start|>system\nPerform TTS in English using a UK male voice.<|im_end|>\n"
              "<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n<|audio_start|>");
}

TEST(LFM3AudioConfigTest, SplitsLongAudioInTheQuietestWindow) {
    auto cuts = [](const std::vector<float>& x) {
        std::vector<std::size_t> out;
        std::size_t at = 0;
        for (auto piece : LFM3AudioConfig::splitLongAudio(x, 30, 40, 5, 16000)) {
            EXPECT_EQ(piece.data(), x.data() + at);
            at += piece.size();
            out.push_back(at);
        }
        EXPECT_EQ(at, x.size());
        return out;
    };
    EXPECT_EQ(cuts(std::vector<float>(640000, 0.1f)).size(), 1u);
    const auto two = cuts(std::vector<float>(640001, 0.0f));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], 400160u);  // all silent: the earliest window wins
    std::vector<float> loud(1000000, 0.5f);
    std::fill_n(loud.begin() + 440000, 320, 0.0f);
    EXPECT_EQ(cuts(loud)[0], 440160u);
}

TEST(LFM3AudioModelsTest, ComputeUnitsAndLoadErrors) {
    using U = platform::coreml::MLComputeUnits;
    const auto& d = LFM3AudioComputeUnits::defaultUnits;
    EXPECT_EQ(d.languageModel, U::cpuAndGPU);
    EXPECT_EQ(d.offlineEncoder, U::cpuAndGPU);
    EXPECT_EQ(d.liveEncoder, U::cpuAndNeuralEngine);
    EXPECT_EQ(d.depthDecoder, U::cpuAndGPU);
    EXPECT_EQ(d.codec, U::cpuAndNeuralEngine);

    test::TempDir dir;
    try {
        LFM3AudioModels::loadModel("Nope", dir.path(), std::nullopt, U::cpuOnly);
        FAIL();
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), "LFM3-Audio model not found: coreml/Nope.mlmodelc");
    }
    try {
        LFM3AudioModels::load(dir.path(), LFM3AudioBackend::coreAI, std::nullopt, false);
        FAIL();
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), "The LFM3-Audio Core AI backend needs macOS 27 / iOS 27 (Core AI); use .coreML");
    }
}

TEST_F(ManagerFixture, LoadErrors) {
    const auto folder = dir.path() / "lfm3-audio-2b";
    auto expect = [&](const std::string& text) {
        try {
            LFM3AudioModels::load(folder, LFM3AudioBackend::coreML, std::nullopt, false);
            ADD_FAILURE() << text;
        } catch (const E& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    std::filesystem::remove(folder / "assets" / "tokenizer.json");
    expect("LFM3-Audio model not found: assets/tokenizer.json");
    auto config = standin::packConfig(standin::folderFunctions(), true);
    config["embedding"]["shape"] = {standin::kVocab, 2048, 1};
    std::ofstream(folder / "assets" / "config.json") << config.dump();
    expect("Invalid LFM3-Audio model: embedding shape");
    config["embedding"]["shape"] = {standin::kVocab, 1024};
    std::ofstream(folder / "assets" / "config.json") << config.dump();
    expect("Invalid LFM3-Audio model: embed_tokens.f16.bin is " + std::to_string(standin::kVocab * 4096) +
           " bytes, expected " + std::to_string(standin::kVocab * 2048));
}

// With the files in place (offline, no network), a failed load becomes
// `lowDiskSpace` and keeps the files at 29,999,999,999 free bytes or fewer, and
// passes on unchanged above that.
TEST(LFM3AudioModelsTest, DownloadAndLoadKeepsTheCacheWhenDiskIsLow) {
    standin::registerExecutors();
    test::TempDir dir;
    const char* previous = std::getenv("HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    const auto folder = dir.path() / "home" / "Library" / "Application Support" / "PexlaAudio" / "Models" / "lfm3-audio-2b";
    standin::writeModelFolder(folder);
    HFClient::setOfflineMode(true);
    auto models = LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false);
    EXPECT_EQ(models.encoder.size(), 3u);
    EXPECT_FALSE(models.includesSpeech);

    std::filesystem::resize_file(folder / "assets" / "embed_tokens.f16.bin", 10);
    struct Case {
        std::int64_t free;
        bool low;
    };
    for (auto c : {Case{29999999999, true}, Case{30000000000, false}}) {
        LFM3AudioConfig::setFreeDiskBytesProbe([&] { return std::optional<std::int64_t>(c.free); });
        try {
            LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false);
            ADD_FAILURE();
        } catch (const E& e) {
            if (c.low) {
                EXPECT_EQ(std::string(e.what()),
                          "LFM3-Audio failed to load with 29 GB free disk; the system likely purged Core ML's compile "
                          "cache mid-load. Free at least 30 GB and retry: Invalid LFM3-Audio model: embed_tokens.f16.bin "
                          "is 10 bytes, expected " + std::to_string(standin::kVocab * 4096));
            } else {
                EXPECT_EQ(e.kind(), E::Case::invalidModel) << e.what();
            }
        }
        EXPECT_TRUE(std::filesystem::exists(folder / "assets" / "config.json"));
    }
    LFM3AudioConfig::setFreeDiskBytesProbe({});
    HFClient::setOfflineMode(false);
    if (previous) ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace zov::speech
