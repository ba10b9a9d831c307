// Transcribe-lite: windows, features, greedy words, speaker labels, and the
// recogniser end to end on tone-coded stand-ins fetched from the loopback hub.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/coreml/capabilities.hpp"
#include "speech/asr/transcribelite/manager.hpp"
#include "speech/asr/transcribelite/speakers.hpp"
#include "speech/runtime/asr_error.hpp"
#include "tests/plugins/transcribelite_standin.hpp"
#include "tests/speech/asr/hub_home.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace tl = zov::testing::transcribelite;
using Manager = NemotronTranscribeLiteManager;
using Word = NemotronTranscribeLiteWord;
using nlohmann::json;
const std::string W = "\xE2\x96\x81";
const std::string kRepo = "PexlaInference/nemotron-3.5-transcribe-lite-coreml";
const std::string kDiarizerRepo = "PexlaInference/nemotron-3-diarization-coreml";

// The scripted diarizer plugin, named before the first model load.
const bool kPluginNamed = [] {
    const std::string plugin = ZOV_BINARY_DIR "/plugins/libzov_plugin_nemotron3_script.so";
    const char* existing = std::getenv("ZOV_COREML_PLUGINS");
    std::string value = existing ? existing : "";
    ::setenv("ZOV_COREML_PLUGINS", (value.empty() ? plugin : value + ":" + plugin).c_str(), 1);
    return true;
}();

const std::map<int, std::string> kPieces = {{1, W + "hello"}, {2, W + "world"}, {3, "s"},     {4, "<noise>"},
                                            {5, W},           {6, W + "good"},  {7, "ness"}, {8, W + "to"},
                                            {9, W + "you"},   {10, W + "all"}};

std::vector<std::string> vocabulary() {
    std::vector<std::string> v(20, "?");
    for (const auto& [id, piece] : kPieces) v[static_cast<std::size_t>(id)] = piece;
    return v;
}

TEST(TranscribeLiteWords, GreedyPiecesToWords) {
    const int B = 23862;
    struct Case {
        std::vector<std::int32_t> ids;
        std::vector<std::pair<double, std::string>> words;
    };
    const std::vector<Case> cases = {
        {{1, 1, B, 1}, {{0.0, "hello"}, {0.12, "hello"}}},
        {{1, 1}, {{0.0, "hello"}}},
        {{3, B, 1, 3}, {{0.0, "s"}, {0.08, "hellos"}}},     // a first piece without the mark starts a word
        {{1, 4, 3, 5, B, 2}, {{0.0, "hellos"}, {0.2, "world"}}},  // "<" pieces vanish; "▁" alone is dropped
        {{-1, 99, B, 2, 7}, {{0.12, "worldness"}}},           // ids outside the vocabulary are skipped
    };
    for (const auto& c : cases) {
        const auto words = Manager::greedyWords(c.ids, vocabulary());
        ASSERT_EQ(words.size(), c.words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_NEAR(words[i].first, c.words[i].first, 1e-9);
            EXPECT_EQ(words[i].second, c.words[i].second);
        }
    }
}

TEST(TranscribeLiteWords, WindowsAndNormalisation) {
    using Win = Manager::Window;
    EXPECT_EQ(Manager::windows(4000, 4000, 400), (std::vector<Win>{{0, 4000, 0, 4000}}));
    EXPECT_EQ(Manager::windows(4001, 4000, 400), (std::vector<Win>{{0, 4000, 0, 4001}, {4000, 4001, 3600, 4001}}));
    EXPECT_EQ(Manager::windows(1, 500, 50), (std::vector<Win>{{0, 1, 0, 1}}));
    EXPECT_EQ(Manager::windows(1125, 500, 50).back(), (Win{1000, 1125, 950, 1125}));

    // Two bins over 3 valid frames and one extra: (x - mean) / (sample deviation + 1e-5), mel-major.
    const std::vector<float> frameMajor = {1, 10, 2, 10, 3, 10, 99, 99};
    const auto out = Manager::normalizePerFeature(frameMajor, 4, 3, 2);
    const float sd = 1.0f + 1e-5f;
    EXPECT_EQ(out.size(), 8u);
    EXPECT_NEAR(out[0], -1 / sd, 1e-6);
    EXPECT_NEAR(out[1], 0, 1e-6);
    EXPECT_NEAR(out[2], 1 / sd, 1e-6);
    EXPECT_EQ(out[3], 0);  // the extra frame stays 0
    EXPECT_EQ(out[4], 0);  // a constant bin normalises to 0
}

TEST(TranscribeLiteWords, ResultsAndJson) {
    NemotronTranscribeLiteResult r;
    EXPECT_EQ(r.rtfx(), 0);
    EXPECT_TRUE(r.turns().empty());
    r.words = {{"a", 0.0, std::nullopt}, {"b", 0.5, std::nullopt}};
    ASSERT_EQ(r.turns().size(), 1u);
    EXPECT_EQ(r.turns()[0].text(), "a b");
    r.words = {{"a", 0.0, 1}, {"b", 0.5, 1}, {"c", 0.9, 0}, {"d", 1.2, 1}};
    const auto turns = r.turns();
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns[1].speaker, 0);
    EXPECT_EQ(turns[1].start, 0.9);
    EXPECT_EQ(r.text(), "a b c d");
    r.durationSeconds = 10;
    r.timings.totalSeconds = 2;
    EXPECT_EQ(r.rtfx(), 5);

    EXPECT_EQ(json(Word{"hi", 1.5, std::nullopt}).dump(), R"({"start":1.5,"text":"hi"})");
    EXPECT_EQ(json(Word{"hi", 1.5, 2}).dump(), R"({"speaker":2,"start":1.5,"text":"hi"})");
    EXPECT_EQ(json::parse(R"({"text":"x","start":2})").get<Word>(), (Word{"x", 2.0, std::nullopt}));
    EXPECT_THROW(json::parse(R"({"text":"x"})").get<Word>(), json::exception);
}

TEST(TranscribeLiteSpeakers, GridStepsAndLabels) {
    namespace S = NemotronTranscribeLiteSpeakers;
    // 10 diarizer frames of 2 speakers: rows of 8 and of the 2 left.
    std::vector<float> p(20, 0.0f);
    for (int f = 0; f < 10; ++f) p[static_cast<std::size_t>(f * 2)] = f < 8 ? 1.0f : 0.5f;
    EXPECT_EQ(S::downsample(p, 10, 2, 8), (std::vector<float>{1, 0, 0.5f, 0}));
    EXPECT_EQ(S::align({1, 2, 3, 4}, 2, 3), (std::vector<float>{1, 2, 3, 4, 3, 4}));
    EXPECT_EQ(S::align({1, 2, 3, 4}, 2, 1), (std::vector<float>{1, 2}));
    EXPECT_EQ(S::align({}, 2, 2), (std::vector<float>(4, 0.0f)));

    // Speaker 1 active in 24 rows is erased; with 25 it stays.
    for (int active : {24, 25}) {
        std::vector<float> grid(60, 0.0f);
        for (int r = 0; r < active; ++r) grid[static_cast<std::size_t>(r * 2 + 1)] = 0.9f;
        const auto kept = S::dropShortSpeakers(grid, 2, 0.5f, 25);
        EXPECT_EQ(kept[1], active == 25 ? 0.9f : 0.0f);
    }

    // 100 encoder rows of 8 speakers, built 8 diarizer frames per row.
    auto labels = [](const std::vector<std::pair<int, int>>& activeRows, const std::vector<double>& starts,
                     float value = 0.9f) {
        std::vector<float> probs(800 * 8, 0.0f);
        for (const auto& [row, speaker] : activeRows)
            for (int u = 0; u < 8; ++u) probs[static_cast<std::size_t>((row * 8 + u) * 8 + speaker)] = value;
        std::vector<Word> words;
        for (double s : starts) words.push_back({"w", s, std::nullopt});
        return S::speakers(words, probs, 800, 100, 8);
    };
    std::vector<std::pair<int, int>> rows;
    for (int r = 0; r < 30; ++r) {
        rows.push_back({r < 15 ? r : r + 50, 3});  // speaker 3: rows 0-14 and 65-79
        rows.push_back({r + 20, 5});               // speaker 5: rows 20-49
    }
    // 1.0 s looks at row 12 first; 4.4 s (row 55) sees speaker 5 at row 49 (6 away)
    // before speaker 3 at row 65; 7.84 s (row 98) finds nothing within 12 rows and
    // keeps the previous label.
    EXPECT_EQ(labels(rows, {1.0, 4.4, 7.84}), (std::vector<int>{3, 5, 5}));
    // Equally near on both sides: the earlier row wins. Equal values: the lower index.
    std::vector<std::pair<int, int>> twoSides;
    for (int r = 0; r < 30; ++r) {
        twoSides.push_back({r, 6});
        twoSides.push_back({r + 37, 2});
    }
    EXPECT_EQ(labels(twoSides, {2.64}), std::vector<int>{6});  // row 33: rows 29 and 37 are both 4 away
    std::vector<std::pair<int, int>> tied;
    for (int r = 0; r < 30; ++r) {
        tied.push_back({r, 4});
        tied.push_back({r, 1});
    }
    EXPECT_EQ(labels(tied, {0.5}), std::vector<int>{1});
    // Nothing active anywhere: speaker 0.
    EXPECT_EQ(labels({}, {0.5, 3.0}), (std::vector<int>{0, 0}));
}

class TranscribeLiteHub : public ::testing::Test {
protected:
    void SetUp() override {
        tl::registerExecutors();
        publish({});
    }
    void publish(const tl::RepositoryOptions& o) {
        for (const auto& [name, metadata] : tl::bundles(o)) hub_.addBundle(kRepo, name, metadata, 64);
        for (const auto& [name, bytes] : tl::assets(kPieces)) hub_.addFile(kRepo, name, bytes);
    }
    fs::path folder() const { return home_.modelsRoot() / "nemotron-3.5-transcribe-lite"; }
    std::string loadFailure(const std::function<void()>& spoil, const tl::RepositoryOptions& o = {}) {
        fs::remove_all(folder());
        tl::writeRepository(folder(), kPieces, o);
        spoil();
        try {
            Manager m(NemotronTranscribeLiteModels::load(folder(), platform::coreml::MLComputeUnits::cpuOnly));
            m.transcribe(tl::render({std::nullopt, 1, std::nullopt}));
        } catch (const ASRError& e) {
            return e.what();
        }
        return "";
    }

    test::TestHub hub_;
    test::HubHome home_{hub_};
};

// Frames of 80 ms with words at the given frames (token ids), silence elsewhere.
std::vector<std::optional<int>> frames(std::size_t count, const std::vector<std::pair<std::size_t, int>>& at) {
    std::vector<std::optional<int>> f(count);
    for (const auto& [i, id] : at) f[i] = id;
    return f;
}

TEST_F(TranscribeLiteHub, LongRecordingAcrossWindowSeams) {
    auto manager = Manager::load(platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(home_.env().logged("Loaded Nemotron 3.5 Transcribe Lite (vocab 23862)"));
    // 90 s: encoder windows at 0, 40 and 80 s (mel frames 4000 and 8000), CTC
    // windows at encoder frames 500 and 1000: words sit on both sides of each seam.
    const auto script = frames(1125, {{10, 1},   {11, 1},  {12, 3},  {498, 6}, {499, 6}, {500, 7}, {501, 7},
                                      {505, 8},  {999, 9}, {1000, 9}, {1001, 10}, {1124, 2}});
    const auto result = manager->transcribe(tl::render(script));
    const std::vector<std::pair<std::string, double>> expected = {
        {"hellos", 0.80}, {"goodness", 39.84}, {"to", 40.40}, {"you", 79.92}, {"all", 80.08}, {"world", 89.92}};
    ASSERT_EQ(result.words.size(), expected.size()) << result.text();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.words[i].text, expected[i].first);
        EXPECT_NEAR(result.words[i].start, expected[i].second, 1e-9);
        EXPECT_FALSE(result.words[i].speaker.has_value());
    }
    EXPECT_EQ(result.durationSeconds, 90.0);
    EXPECT_EQ(tl::seen().encoderCalls.load() >= 3, true);

    // Through a file made by ffmpeg.
    const auto file = test::audioFile(home_.env().root(), "short", tl::render(frames(30, {{5, 2}, {6, 3}, {20, 9}})));
    EXPECT_EQ(manager->transcribe(file).text(), "worlds you");
}

TEST_F(TranscribeLiteHub, ShortestInputsAndThePlatformGate) {
    fs::remove_all(folder());
    tl::writeRepository(folder(), kPieces, {.statesType = "float32"});
    Manager manager(NemotronTranscribeLiteModels::load(folder(), platform::coreml::MLComputeUnits::cpuOnly));
    try {
        manager.transcribe(std::vector<float>(319, 0.0f));
        FAIL() << "319 samples accepted";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Case::invalidAudioData);
    }
    const int before = tl::seen().encoderCalls.load(), headBefore = tl::seen().headCalls.load();
    const auto [states, frames320] = manager.encode(std::vector<float>(320, 0.0f));
    EXPECT_EQ(frames320, 1);
    EXPECT_EQ(states.size(), 1280u);
    EXPECT_EQ(manager.runCtcHead(states, frames320).size(), 2u);
    EXPECT_EQ(tl::seen().encoderCalls.load() - before, 1);
    EXPECT_EQ(tl::seen().headCalls.load() - headBefore, 1);
    EXPECT_NO_THROW(manager.warmup());

    platform::coreml::ScopedCapabilities macOS14(platform::coreml::OperatingSystemVersion{14, 6, 0}, std::nullopt);
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { NemotronTranscribeLiteModels::load(folder(), platform::coreml::MLComputeUnits::cpuOnly); },
             [&] { Manager::load(); }}) {
        try {
            attempt();
            FAIL() << "loaded on macOS 14";
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Case::unsupportedPlatform);
            EXPECT_STREQ(e.what(), "Nemotron 3.5 Transcribe Lite needs macOS 15 / iOS 18 or newer");
        }
    }
}

TEST_F(TranscribeLiteHub, BadModelSets) {
    const std::string p = "ASR processing failed: ";
    EXPECT_EQ(loadFailure([&] { fs::remove_all(folder() / "coreml/lite_ctc_head_w48.mlmodelc"); }),
              p + "Nemotron 3.5 Transcribe Lite model not found: coreml/lite_ctc_head_w48.mlmodelc");
    EXPECT_EQ(loadFailure([&] { std::ofstream(folder() / "assets/vocab.json") << R"({"0": "a"})"; }),
              p + "Failed to parse vocab.json (expected a JSON array)");
    EXPECT_EQ(loadFailure([&] { std::ofstream(folder() / "assets/vocab.json") << R"(["a", "b"])"; }),
              p + "Unexpected vocabulary size 2, expected 23862");
    EXPECT_EQ(loadFailure([&] { std::ofstream(folder() / "assets/mel_window.bin") << "12345"; }),
              p + "mel_window.bin is not a float32 table");
    EXPECT_EQ(loadFailure([&] { std::ofstream(folder() / "assets/mel_window.bin") << "1234"; }),
              p + "Unexpected mel table sizes: window 1, filterbank 32896");
    EXPECT_EQ(loadFailure([] {}, {.idsPerFrame = 1}), p + "CTC head returned short token_ids");
    EXPECT_EQ(loadFailure([] {}), "");
}

std::string scriptedDiarizer(const std::vector<std::tuple<int, double, double>>& turns) {
    json script = json::array();
    for (const auto& [slot, start, end] : turns) script.push_back({slot, start, end});
    auto f32 = [](const char* name, std::vector<int> shape) {
        return json{{"name", name}, {"type", "multiArray"}, {"dataType", "float32"}, {"shape", shape}};
    };
    auto i32 = [](const char* name) { return json{{"name", name}, {"type", "multiArray"}, {"dataType", "int32"}, {"shape", {1}}}; };
    return json{{"executor", "nemotron3-script"},
                {"metadata", {{"userDefined", {{"chunk_len", "340"}, {"left_context", "0"}, {"script", script.dump()}}}}},
                {"inputs",
                 {f32("chunk", {1, 3040, 128}), i32("chunk_lengths"), f32("spkcache", {1, 264, 512}),
                  i32("spkcache_lengths"), f32("fifo", {1, 40, 512}), i32("fifo_lengths")}},
                {"outputs",
                 {f32("speaker_preds", {1, 684, 8}), f32("speaker_preds_10ms", {1, 5472, 8}),
                  f32("chunk_pre_encode_embs", {1, 380, 512})}}}
        .dump();
}

TEST_F(TranscribeLiteHub, SpeakersFollowTheDiarizer) {
    // Slot 2 talks until 12 s, slot 5 from 12 s to 30 s, slot 2 again after.
    hub_.addBundle(kDiarizerRepo, "monolithic/v2/Nemotron3Diarizer_offline.mlmodelc",
                   scriptedDiarizer({{2, 0.0, 12.0}, {5, 12.0, 30.0}, {2, 30.0, 36.0}}));
    hub_.addFile(kDiarizerRepo, "learnable_sil_emb.bin", std::string(2048, '\0'));
    auto manager = Manager::load(platform::coreml::MLComputeUnits::cpuOnly);
    const auto script = frames(450, {{20, 1}, {100, 2}, {160, 6}, {250, 8}, {390, 9}, {400, 10}});
    const auto result = manager->transcribeWithSpeakers(tl::render(script), platform::coreml::MLComputeUnits::cpuOnly);
    ASSERT_EQ(result.words.size(), 6u) << result.text();
    std::vector<int> speakers;
    for (const auto& w : result.words) speakers.push_back(w.speaker.value_or(-1));
    EXPECT_EQ(speakers, (std::vector<int>{2, 2, 5, 5, 2, 2}));
    EXPECT_TRUE(result.timings.diarizerSeconds.has_value());
    ASSERT_EQ(result.turns().size(), 3u);
    EXPECT_EQ(result.turns()[1].text(), "good to");

    // A failing transcription ends the call with its error; the diarizer is waited for.
    EXPECT_THROW(manager->transcribeWithSpeakers(std::vector<float>(100, 0.0f)), ASRError);
}

}  // namespace
}  // namespace zov::speech
