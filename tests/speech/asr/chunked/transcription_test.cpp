// The chunked transcription end to end on the tone-coded executors: a long
// recording through the real front end (MP3 at 44.1 kHz stereo), worker
// counts, failures and cancellation, gap repair and the one-window-at-a-time path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <cmath>
#include <random>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "speech/asr/tdt/manager.hpp"
#include "speech/asr/chunked/processor.hpp"
#include "speech/audio/audio_converter.hpp"
#include "tests/speech/asr/chunked/fixtures.hpp"
#include "tests/speech/asr/tdt/fixtures.hpp"

namespace zov::speech::testing {
namespace {

namespace cm = platform::coreml;
constexpr int kPieceS = 3;     // "s", continues a word
constexpr int kPieceStop = 5;  // "."

std::map<long long, std::string> pieces(int blankId) {
    return tone::fullVocabulary(blankId, {{kPieceS, "s"}, {4, ","}, {kPieceStop, "."}});
}

// A tone-coded recording and the token ids it says, one tone frame each.
struct Script {
    std::vector<std::optional<int>> frames;
    std::vector<int> ids;

    void silence(int n) { frames.insert(frames.end(), static_cast<size_t>(n), std::nullopt); }
    void say(int id) {
        frames.push_back(id);
        ids.push_back(id);
    }
    // A faint hum (no tone of the alphabet) over the last second keeps the
    // speech end at the end of the file, so the final window is the last.
    std::vector<float> samples() const {
        std::vector<float> v = tone::synthesize(frames);
        const size_t from = v.size() > 16000 ? v.size() - 16000 : 0;
        for (size_t i = from; i < v.size(); ++i)
            v[i] += 0.002f * static_cast<float>(std::sin(6.283185307179586 * 150.0 * static_cast<double>(i) / 16000.0));
        return v;
    }
};

// Word ids 6 ... 30 in a fixed shuffled cycle: a word comes back only after
// 24 others, so no two equal words lie within the merge's 1 s tolerance.
struct WordCycle {
    std::vector<int> order;
    size_t next = 0;
    explicit WordCycle(unsigned seed) {
        for (int id = 6; id <= 30; ++id) order.push_back(id);
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    }
    int operator()() { return order[next++ % order.size()]; }
};

// Sentences of 6 to 14 words with pauses of 0.64 to 1.2 s, and one 20 s
// stretch without a pause, 95 s in all.
Script longScript() {
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    WordCycle word(3);
    Script s;
    s.silence(10);
    bool stretchDone = false;
    while (s.frames.size() < 1100) {
        if (!stretchDone && s.frames.size() > 400) {
            for (int i = 0; i < 125; ++i) {
                s.say(word());
                s.silence(1);
            }
            stretchDone = true;
        } else {
            const int words = pick(6, 14);
            for (int w = 0; w < words; ++w) {
                s.say(word());
                if (pick(0, 4) == 0) s.say(kPieceS);
                s.silence(1);
            }
            s.say(kPieceStop);
        }
        s.silence(pick(8, 15));
    }
    s.silence(1187 - static_cast<int>(s.frames.size()));
    return s;
}

std::vector<std::string> words(const std::string& text);
// First difference of two word lists, for failure messages.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    std::string out = "at word " + std::to_string(i) + ":";
    for (size_t k = i; k < i + 6 && k < a.size(); ++k) out += " " + a[k];
    out += " |";
    for (size_t k = i; k < i + 6 && k < b.size(); ++k) out += " " + b[k];
    return out;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (char c : text) {
        if (c == ' ') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The tone encoder of `inner`, with its output changed by `alter` (which may throw).
using Alter = std::function<void(const cm::MLMultiArray& encoder, int length)>;
void registerWrappedEncoder(const std::string& key, const fs::path& inner, Alter alter) {
    cm::registerExecutor(key, "*", [inner, alter](const cm::MLExecutorBundle& bundle) {
        auto model = std::make_shared<cm::MLModel>(cm::MLModel::load(inner, bundle.configuration));
        return cm::makeFunctionExecutor([model, alter](const auto& inputs, const cm::MLState*) {
            auto out = model->prediction(cm::MLDictionaryFeatureProvider(inputs));
            cm::MLMultiArray encoder = *out.multiArray("encoder");
            cm::MLMultiArray length = *out.multiArray("encoder_length");
            alter(encoder, static_cast<int>(length[0].doubleValue()));
            return std::map<std::string, cm::MLFeatureValue>{{"encoder", cm::MLFeatureValue(encoder)},
                                                             {"encoder_length", cm::MLFeatureValue(length)}};
        })(bundle);
    });
}

class ChunkedTranscriptionTest : public ::testing::Test {
protected:
    TempDir dir;

    // Tone models of `version`; the encoder may be a wrapped one.
    AsrModels models(AsrModelVersion version, const std::string& encoderKey = "") {
        usePluginExecutors();
        tone::RepositorySpec spec = specFor(version);
        spec.vocabulary = pieces(version.blankId());
        const fs::path inner = dir.path() / "inner" / version.repo().folderName();
        tone::writeRepository(inner, spec);
        if (!encoderKey.empty()) spec.encoderExecutor = encoderKey;
        const fs::path folder = dir.path() / (encoderKey.empty() ? "plain" : encoderKey) / version.repo().folderName();
        tone::writeRepository(folder, spec);
        return AsrModels::loadLocal(folder, version);
    }
    fs::path innerEncoder(AsrModelVersion version) {
        return dir.path() / "inner" / version.repo().folderName() / specFor(version).encoderFile;
    }

    static std::unique_ptr<AsrManager> manager(const AsrModels& m, int workers, bool dual = false,
                                               bool repair = true) {
        return std::make_unique<AsrManager>(ASRConfig(16000, TdtConfig::defaultConfig(), 1024, workers, true, 480000,
                                                      std::nullopt, dual, repair),
                                            m);
    }

    static ChunkProcessor processorFor(std::shared_ptr<const AudioSampleSource> source) {
        const std::int64_t n = source->sampleCount();
        return ChunkProcessor{std::move(source), n, AppLogger("ChunkProcessor"), 2.0, 1280, 0};
    }
};

TEST_F(ChunkedTranscriptionTest, LongMp3RecordingMatchesTheScriptWithOneAndFourWorkers) {
    const Script script = longScript();
    const auto samples = script.samples();
    ASSERT_EQ(samples.size(), 1187u * 1280u);
    const auto wav = dir.path() / "long.wav";
    const auto mp3 = dir.path() / "long.mp3";
    auto bytes = AudioWAV::data(samples, 16000, false);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    run("ffmpeg -nostdin -loglevel error -y -i '" + wav.string() + "' -ar 44100 -ac 2 -b:a 192k '" + mp3.string() +
        "'");

    const AsrModels m = models(AsrModelVersion::v3);
    auto made = AudioSourceFactory().makeDiskBackedSource(mp3, 16000);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    ASSERT_NEAR(static_cast<double>(source->sampleCount()), static_cast<double>(samples.size()), 1280.0);

    std::vector<ASRResult> results;
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        auto recogniser = manager(m, workers);
        std::vector<double> progress;
        std::vector<int> reported;
        recogniser->setWindowHandler([&](const AsrManager::WindowProgress& w) { reported.push_back(w.index); });
        ChunkProcessor p = processorFor(source);
        ASRResult r = p.process(*recogniser, ChunkProcessor::Clock::now(),
                                [&](double f) { progress.push_back(f); }, std::nullopt);

        const std::vector<int> expectedIds(script.ids.begin(), script.ids.end());
        EXPECT_EQ(words(r.text), words(recogniser->convertTokensToText(expectedIds)))
            << firstDifference(words(r.text), words(recogniser->convertTokensToText(expectedIds)));
        ASSERT_TRUE(r.tokenTimings);
        EXPECT_EQ(r.tokenTimings->size(), script.ids.size());
        for (size_t i = 1; i < r.tokenTimings->size(); ++i)
            EXPECT_LE((*r.tokenTimings)[i - 1].startTime, (*r.tokenTimings)[i].startTime);
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_LE(progress.back(), 1.0);
        const auto plan = p.planWindows(false, AsrModelVersion::v3, false);
        EXPECT_GE(plan.windows.size(), 7u);  // about one window per 13 s
        EXPECT_EQ(reported.size(), plan.windows.size());
        std::vector<double> expectedProgress;  // windows flagged last send none
        for (const auto& w : plan.windows)
            if (!w.isLastChunk) expectedProgress.push_back(static_cast<double>(w.chunkEnd) / p.totalSamples);
        EXPECT_EQ(progress, expectedProgress);
        EXPECT_NEAR(r.duration, static_cast<double>(source->sampleCount()) / 16000.0, 1e-9);
        results.push_back(r);
    }
    EXPECT_EQ(results[0].text, results[1].text);
    EXPECT_EQ(results[0].tokenTimings, results[1].tokenTimings);
    EXPECT_EQ(results[0].confidence, results[1].confidence);
    source->cleanup();

    // The recogniser's own file entry reaches the same transcription.
    auto recogniser = manager(m, 4);
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(recogniser->transcribe(mp3, state).text, results[1].text);
}

// Words of two tone frames (a word piece and "s") and two silent frames.
Script spacedScript(int seconds) {
    WordCycle word(11);
    Script s;
    s.silence(30);
    while (static_cast<int>(s.frames.size()) < seconds * 25 / 2 - 34) {
        s.say(word());
        s.say(kPieceS);
        s.silence(2);
    }
    s.silence(seconds * 25 / 2 - static_cast<int>(s.frames.size()));
    return s;
}

// Blanks whole words (runs of tone frames) that touch the first or last 24
// frames of windows longer than 8 s, as a model deaf at window edges would.
void deafAtEdges(const cm::MLMultiArray& encoder, int length) {
    if (length < 100) return;
    const std::int64_t H = encoder.shape()[1], T = encoder.shape()[2];
    float* p = encoder.data<float>();
    auto isTone = [&](std::int64_t j) { return p[(H - 2) * T + j] > 0; };
    std::int64_t j = 0;
    while (j < length) {
        if (!isTone(j)) {
            ++j;
            continue;
        }
        std::int64_t e = j;
        while (e < length && isTone(e)) ++e;
        if (j < 24 || e > length - 24)
            for (std::int64_t f = j; f < e; ++f) {
                for (std::int64_t k = 0; k < H; ++k) p[k * T + f] = 0;
                p[(H - 1) * T + f] = 1;
            }
        j = e;
    }
}

TEST_F(ChunkedTranscriptionTest, GapRepairRestoresWordsLostAtWindowEdges) {
    const Script script = spacedScript(36);
    registerWrappedEncoder("edge-deaf-encoder", innerEncoder(AsrModelVersion::v2), deafAtEdges);
    const AsrModels m = models(AsrModelVersion::v2, "edge-deaf-encoder");
    const std::vector<int> expected(script.ids.begin(), script.ids.end());

    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    auto source = std::make_shared<ArrayAudioSampleSource>(script.samples());

    auto unrepaired = manager(m, 2, false, false);
    ASRResult without = processorFor(source).process(*unrepaired, ChunkProcessor::Clock::now(), {}, std::nullopt);
    EXPECT_LT(words(without.text).size(), words(unrepaired->convertTokensToText(expected)).size());
    EXPECT_TRUE(sink->matching("Seam-gap repair").empty());

    auto repaired = manager(m, 2);
    ASRResult with = processorFor(source).process(*repaired, ChunkProcessor::Clock::now(), {}, std::nullopt);
    EXPECT_EQ(words(with.text), words(repaired->convertTokensToText(expected)));
    auto lines = sink->matching("Seam-gap repair: recovered ");
    ASSERT_EQ(lines.size(), 2u);  // one gap at each of the two seams
    const text::Regex form("^Seam-gap repair: recovered \\d+ tokens in (\\d+\\.\\d\\d)s\u2013(\\d+\\.\\d\\d)s gap$");
    std::vector<double> seams{161 * 0.08, 322 * 0.08};
    for (size_t i = 0; i < lines.size(); ++i) {
        auto match = form.firstMatch(lines[i].message);
        ASSERT_TRUE(match) << lines[i].message;
        const double from = std::stod(match->group(1)), to = std::stod(match->group(2));
        EXPECT_EQ(lines[i].type, platform::log::LogType::info);
        EXPECT_LT(from, to);
        EXPECT_NEAR(from, seams[i], 1.0);
        EXPECT_NEAR(to, seams[i] + 2.0, 1.0);
    }
    cm::unregisterExecutor("edge-deaf-encoder", "*");
}

TEST_F(ChunkedTranscriptionTest, AFailedProbeKeepsTheUnrepairedTranscription) {
    const Script script = spacedScript(36);
    // Deaf at the edges of long windows, failing on every short (probe) window.
    registerWrappedEncoder("edge-deaf-encoder", innerEncoder(AsrModelVersion::v2), deafAtEdges);
    registerWrappedEncoder("edge-deaf-failing-encoder", innerEncoder(AsrModelVersion::v2),
                           [calls = std::make_shared<std::atomic<int>>(0)](const cm::MLMultiArray& e, int length) {
                               // The three windows decode; the probes after them fail.
                               if (++*calls > 3) throw zov::Error("probe decode failed");
                               deafAtEdges(e, length);
                           });
    const AsrModels m = models(AsrModelVersion::v2, "edge-deaf-failing-encoder");
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    auto source = std::make_shared<ArrayAudioSampleSource>(script.samples());
    auto unrepaired = manager(models(AsrModelVersion::v2, "edge-deaf-encoder"), 2, false, false);
    const ASRResult plain = processorFor(source).process(*unrepaired, ChunkProcessor::Clock::now(), {}, std::nullopt);
    auto recogniser = manager(m, 2);
    const ASRResult r = processorFor(source).process(*recogniser, ChunkProcessor::Clock::now(), {}, std::nullopt);
    EXPECT_EQ(r.text, plain.text);
    EXPECT_EQ(sink->matching("probe decode failed").size(), 1u);
    EXPECT_TRUE(sink->matching("Seam-gap repair: recovered").empty());
    cm::unregisterExecutor("edge-deaf-failing-encoder", "*");
    cm::unregisterExecutor("edge-deaf-encoder", "*");
}

TEST_F(ChunkedTranscriptionTest, AFailingWindowFailsTheRunAfterTheOthersStop) {
    const Script script = spacedScript(60);
    std::atomic<int> calls{0};
    registerWrappedEncoder("failing-encoder", innerEncoder(AsrModelVersion::v2),
                           [&calls](const cm::MLMultiArray&, int) {
                               if (++calls == 3) throw zov::Error("encoder exploded");
                           });
    const AsrModels m = models(AsrModelVersion::v2, "failing-encoder");
    auto source = std::make_shared<ArrayAudioSampleSource>(script.samples());
    for (int workers : {1, 3}) {
        calls = 0;
        auto recogniser = manager(m, workers);
        try {
            processorFor(source).process(*recogniser, ChunkProcessor::Clock::now(), {}, std::nullopt);
            ADD_FAILURE() << "no failure";
        } catch (const zov::Error& e) {
            EXPECT_STREQ(e.what(), "encoder exploded");
        }
        const int seen = calls.load();
        EXPECT_LE(seen, 3 + workers);  // nothing is started after the failure is collected
    }
    cm::unregisterExecutor("failing-encoder", "*");

    // Cancellation from the progress callback ends the run with the cancellation.
    const AsrModels plain = models(AsrModelVersion::v2);
    auto recogniser = manager(plain, 2);
    CancellationToken cancel;
    EXPECT_THROW(processorFor(source).process(*recogniser, ChunkProcessor::Clock::now(),
                                              [&](double) { cancel.cancel(); }, std::nullopt, cancel),
                 zov::Cancelled);
}

TEST_F(ChunkedTranscriptionTest, OneWindowAtATimeWithPlanArbitration) {
    const Script script = spacedScript(40);
    const AsrModels m = models(AsrModelVersion::v3);
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    auto source = std::make_shared<ArrayAudioSampleSource>(script.samples());
    auto recogniser = manager(m, 4, true);
    std::vector<double> progress;
    std::vector<AsrManager::WindowProgress> reports;
    recogniser->setWindowHandler([&](const AsrManager::WindowProgress& w) { reports.push_back(w); });
    ASRResult r = processorFor(source).process(*recogniser, ChunkProcessor::Clock::now(),
                                               [&](double f) { progress.push_back(f); }, std::nullopt);
    const std::vector<int> expected(script.ids.begin(), script.ids.end());
    EXPECT_EQ(words(r.text), words(recogniser->convertTokensToText(expected)))
        << firstDifference(words(r.text), words(recogniser->convertTokensToText(expected)));
    auto decision = sink->matching("[dual-decode probe] A=(n=");
    ASSERT_EQ(decision.size(), 1u);
    EXPECT_EQ(decision[0].type, platform::log::LogType::debug);
    EXPECT_NE(decision[0].message.find(" -> "), std::string::npos);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    ASSERT_FALSE(reports.empty());
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].index, static_cast<int>(i));
}

}  // namespace
}  // namespace zov::speech::testing
