// The multilingual recogniser's speculative blank windows and next-chunk
// prefetch on the stand-in executors: what they cost in model calls, and
// that neither changes what is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/coreml/executor.hpp"
#include "platform/log/log.hpp"
#include "speech/runtime/environment.hpp"
#include "tests/speech/asr/multilingual/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using std::nullopt;
using Frames = std::vector<std::optional<int>>;

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::vector<double> startTimes(const std::vector<TokenTiming>& timings) {
    std::vector<double> out;
    for (const auto& t : timings) out.push_back(t.startTime);
    return out;
}

auto speculativeSet(long long K, std::set<std::string> drain = {"joint"}) {
    return [K, drain](tone::MultilingualBundleSet& s) {
        s.models = drain;
        s.models.insert({"decoder", "joint_noencproj_batched"});
        s.batchedK = K;
    };
}

TEST(MultilingualSpeculative, BlankWindowsCostOneDecoderAndOneJointCall) {
    const auto silence = tone::synthesize(Frames(kChunkFrames));
    MultilingualFixture f(speculativeSet(4));
    f.load();
    const long long decoder = f.calls("decoder"), batched = f.calls("joint_noencproj_batched"), joint = f.calls("joint");
    f.manager.process(silence);
    EXPECT_EQ(f.calls("decoder") - decoder, 4);  // ceil(14 / 4) windows, not 14 frames
    EXPECT_EQ(f.calls("joint_noencproj_batched") - batched, 4);
    EXPECT_EQ(f.calls("joint") - joint, 0);
    EXPECT_EQ(f.manager.specWindowsTotal(), 4);
    EXPECT_EQ(f.manager.specWindowsAllBlank(), 4);
    EXPECT_EQ(f.manager.specWindowsHitNonBlank(), 0);

    // Switched off (any case of "no"), the greedy loop steps every frame.
    AsrEnvironment::ScopedOverride off("PEXLAAUDIO_ENABLE_SMART_SPECULATIVE", "No");
    const long long before = f.calls("decoder");
    f.manager.process(silence);
    EXPECT_EQ(f.calls("decoder") - before, kChunkFrames);
    EXPECT_EQ(f.manager.specWindowsTotal(), 4);
}

TEST(MultilingualSpeculative, EveryWindowAndDrainPathDecodesTheGreedyText) {
    const Script script = defaultScript();
    const auto samples = tone::synthesize(script.frames);
    MultilingualFixture greedy;
    greedy.load();
    greedy.manager.process(samples);
    const auto [expected, expectedTimings] = greedy.manager.finishWithTokenTimings();
    ASSERT_EQ(expected, wordsIn('w', script.tones));

    struct Case {
        std::string name;
        std::function<void(tone::MultilingualBundleSet&)> adjust;
    };
    for (const auto& c : std::vector<Case>{
             {"K = 1", speculativeSet(1)},
             {"K = 4", speculativeSet(4)},
             {"K = 8", speculativeSet(8)},
             {"K = 4, float16 frames and logits", [](tone::MultilingualBundleSet& s) {
                  speculativeSet(4)(s);
                  s.float16 = true;
              }},
             {"drain on the pre-projected fused model", speculativeSet(4, {"decoder_joint_noencproj"})},
             {"drain on the arg-max model", speculativeSet(4, {"decoder_joint_argmax"})},
         }) {
        SCOPED_TRACE(c.name);
        MultilingualFixture f(c.adjust);
        f.load();
        f.manager.process(samples);
        const auto [text, timings] = f.manager.finishWithTokenTimings();
        EXPECT_EQ(text, expected);
        EXPECT_EQ(startTimes(timings), startTimes(expectedTimings));
        EXPECT_GT(f.manager.specWindowsHitNonBlank(), 0);
        EXPECT_EQ(f.manager.specWindowsTotal(), f.manager.specWindowsAllBlank() + f.manager.specWindowsHitNonBlank());
        EXPECT_EQ(f.calls("joint_noencproj_batched") - 1, f.manager.specWindowsTotal());
    }
}

// What one stream left behind: the text, token ids and times, every partial
// and the decoder state it ends in.
struct Decoded {
    std::string text;
    std::vector<std::int64_t> ids;
    std::vector<double> times;
    std::vector<std::string> partials;
    std::vector<double> state;
    std::int32_t lastToken = 0;
    bool operator==(const Decoded&) const = default;
};

Decoded decodeStream(StreamingNemotronMultilingualAsrManager& m, const std::vector<float>& samples,
                     const std::vector<CustomVocabularyTerm>& vocabulary) {
    Decoded d;
    m.setPartialCallback([&](const std::string& t) { d.partials.push_back(t); });
    if (!vocabulary.empty()) m.setCustomVocabulary(vocabulary);
    // Buffers of uneven sizes, so chunks are cut away from buffer edges.
    for (size_t at = 0, n = 7001; at < samples.size(); at += n, n = n * 3 % 20011 + 4000)
        m.process(std::span<const float>(samples).subspan(at, std::min(n, samples.size() - at)));
    auto [text, timings] = m.finishWithTokenTimings();
    d.text = text;
    for (const auto& t : timings) {
        d.ids.push_back(t.tokenId);
        d.times.push_back(t.startTime);
    }
    // The history the state holds (the stand-ins' count, hash and last token
    // fed), not the tag of the model that made it.
    const auto h = m.hState();
    for (std::int64_t i = 0; i < 3; ++i) d.state.push_back(h[i].doubleValue());
    d.lastToken = m.lastToken();
    return d;
}

// Frames of up to three tokens on every step model, with pieces for the tokens that follow a frame's own.
void severalTokensAFrame(tone::MultilingualBundleSet& s) {
    for (auto stem : {"joint", "decoder_joint", "decoder_joint_argmax", "decoder_joint_noencproj", "joint_noencproj_batched"})
        s.knobs[stem]["burst"] = "3";
    for (int base : {44, 134})
        for (int x = 1; x <= 33; ++x) s.vocabulary[base + x] = "\xE2\x96\x81" "f" + std::to_string(base + x);
}

TEST(MultilingualSpeculative, RandomScriptsDecodeAsTheGreedyPath) {
    std::mt19937 random(64);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const std::vector<std::set<std::string>> drains{
        {"joint"}, {"decoder_joint"}, {"decoder_joint_noencproj"}, {"decoder_joint_argmax"}};
    for (int round = 0; round < 12; ++round) {
        // Two to three chunks and a part: silence, words, held tones, the language tag.
        Frames frames(static_cast<size_t>(pick(2, 3) * kChunkFrames + pick(0, kChunkFrames - 1)));
        for (size_t i = 0; i < frames.size(); ++i) {
            const int kind = pick(0, 9);
            if (kind < 4) continue;
            const int id = kind == 9 ? kTag : pick(1, 28);
            for (int held = kind == 8 ? pick(2, 4) : 1; held > 0 && i < frames.size(); --held) frames[i++] = id;
            --i;
        }
        const long long K = pick(1, kChunkFrames + 3);
        const auto drain = drains[static_cast<size_t>(pick(0, 3))];
        const bool prefetch = pick(0, 1) == 1, vocabulary = pick(0, 2) == 0;
        // Most rounds hold up to three tokens a frame, so hits are drained.
        const bool bursts = round % 4 != 0;
        SCOPED_TRACE("round " + std::to_string(round) + ": K " + std::to_string(K) + ", drain " + *drain.begin() +
                     (prefetch ? ", prefetch" : "") + (vocabulary ? ", vocabulary" : "") +
                     (bursts ? ", several tokens a frame" : ""));
        if (vocabulary)
            for (size_t i = 0; i + 4 < frames.size(); i += static_cast<size_t>(pick(8, 30)))
                for (int k = 0; k < 4; ++k) frames[i + static_cast<size_t>(k)] = k + 1;  // spoken near "kubernetes"
        AsrEnvironment::ScopedOverride triple("PEXLAAUDIO_DISABLE_TRIPLE_STAGE",
                                              prefetch ? std::nullopt : std::optional<std::string>("1"));
        MultilingualFixture f([&](tone::MultilingualBundleSet& s) {
            speculativeSet(K, drain)(s);
            nearMisses(s);
            if (bursts) severalTokensAFrame(s);
        });
        const auto samples = tone::synthesize(frames);
        const std::vector<CustomVocabularyTerm> terms =
            vocabulary ? std::vector<CustomVocabularyTerm>{CustomVocabularyTerm("Kubernetes")} : std::vector<CustomVocabularyTerm>{};
        Decoded greedy;
        {
            AsrEnvironment::ScopedOverride off("PEXLAAUDIO_ENABLE_SMART_SPECULATIVE", "0");
            StreamingNemotronMultilingualAsrManager m;
            m.loadModels(f.dir.path());
            greedy = decodeStream(m, samples, terms);
            EXPECT_EQ(m.specWindowsTotal(), 0);
        }
        f.load();
        const Decoded speculative = decodeStream(f.manager, samples, terms);
        EXPECT_GT(f.manager.specWindowsTotal(), 0);
        EXPECT_EQ(speculative.text, greedy.text);
        EXPECT_EQ(speculative.ids, greedy.ids);
        EXPECT_EQ(speculative.times, greedy.times);
        EXPECT_EQ(speculative.partials, greedy.partials);
        EXPECT_EQ(speculative.state, greedy.state);
        EXPECT_EQ(speculative.lastToken, greedy.lastToken);
        EXPECT_FALSE(greedy.ids.empty());
        // Several tokens came out of one frame: the drain after a hit ran.
        EXPECT_EQ(std::adjacent_find(greedy.times.begin(), greedy.times.end()) != greedy.times.end(), bursts);
    }
}

TEST(MultilingualSpeculative, HitsAtTheChunkEndAndFullFramesDrain) {
    {
        // A token in the last frame: drained, and no window after it.
        Frames frames(kChunkFrames);
        frames[13] = 7;
        MultilingualFixture f(speculativeSet(4));
        f.load();
        f.manager.process(tone::synthesize(frames));
        EXPECT_EQ(f.manager.getPartialTranscript(), "w7");
        EXPECT_DOUBLE_EQ(f.manager.getTokenTimings().at(0).startTime, 13 * 0.08);
        EXPECT_EQ(f.manager.specWindowsTotal(), 4);
        EXPECT_EQ(f.manager.specWindowsHitNonBlank(), 1);
    }
    {
        // Every step emits: each frame ends after its tenth token, and each window after its first row.
        MultilingualFixture f([](tone::MultilingualBundleSet& s) {
            speculativeSet(4)(s);
            s.knobs["joint"] = {{"never_blank", "1"}};
            s.knobs["joint_noencproj_batched"] = {{"never_blank", "1"}};
        });
        f.load();
        f.manager.process(tone::synthesize(Frames(kChunkFrames)));
        const auto timings = f.manager.getTokenTimings();
        ASSERT_EQ(timings.size(), 10u * kChunkFrames);
        EXPECT_DOUBLE_EQ(timings[9].startTime, 0.0);
        EXPECT_DOUBLE_EQ(timings[10].startTime, 0.08);
        EXPECT_EQ(f.manager.specWindowsTotal(), kChunkFrames);
        EXPECT_EQ(f.manager.specWindowsHitNonBlank(), kChunkFrames);
    }
}

TEST(MultilingualSpeculative, FailuresNameTheirStepAndUndoTheChunk) {
    struct Case {
        std::string name;
        std::set<std::string> drain;
        std::string stem;
        tone::Knobs knobs;
        std::string message;
    };
    // Prediction 1 is the warm-up; prediction 2 the chunk's first window or its first drain step.
    for (const auto& c : std::vector<Case>{
             {"window decoder", {"joint"}, "decoder", {{"drop_output", "h_out"}, {"drop_output_at", "2"}},
              "ASR processing failed: Speculative decoder failed"},
             {"batched joint", {"joint"}, "joint_noencproj_batched", {{"drop_output", "logits"}, {"drop_output_at", "2"}},
              "ASR processing failed: Speculative joint_noencproj_batched failed"},
             {"drain joint", {"joint"}, "joint", {{"drop_output", "logits"}, {"drop_output_at", "2"}},
              "ASR processing failed: Drain joint failed"},
             {"drain B1", {"decoder_joint"}, "decoder_joint", {{"drop_output", "c_out"}, {"drop_output_at", "2"}},
              "ASR processing failed: Drain B1 failed"},
             {"drain B2", {"decoder_joint_argmax"}, "decoder_joint_argmax",
              {{"drop_output", "token_id"}, {"drop_output_at", "2"}}, "ASR processing failed: Drain B2 failed"},
             {"drain B3+B1 (not warmed up)", {"decoder_joint_noencproj"}, "decoder_joint_noencproj",
              {{"drop_output", "logits"}, {"drop_output_at", "1"}}, "ASR processing failed: Drain B3+B1 failed"},
         }) {
        SCOPED_TRACE(c.name);
        MultilingualFixture f([&](tone::MultilingualBundleSet& s) {
            speculativeSet(4, c.drain)(s);
            s.knobs[c.stem] = c.knobs;
        });
        f.load();
        Frames frames(kChunkFrames);
        frames[2] = 5;
        EXPECT_EQ(errorOf([&] { f.manager.process(tone::synthesize(frames)); }), c.message);
        EXPECT_EQ(f.manager.getPartialTranscript(), "");
        EXPECT_EQ(f.manager.specWindowsTotal(), 0);
        EXPECT_EQ(f.manager.processedChunks(), 0);
    }
}

// A batched joint whose answer cannot be scanned whole: fewer rows than the
// window, or no column for the blank (with a vocabulary bias choosing among
// the row's ids). Both are refused instead of skipping frames or reading past
// the row.
TEST(MultilingualSpeculative, RefusesAnAnswerItCannotScanWhole) {
    namespace cm = platform::coreml;
    struct Case {
        std::string name;
        std::int64_t rows, width;
        bool bias;
    };
    for (const auto& c : std::vector<Case>{{"one row short", 3, tone::kMultilingualBlank + 1, false},
                                           {"no blank column", 4, 40, false},
                                           {"no blank column, biased", 4, 40, true}}) {
        SCOPED_TRACE(c.name);
        // Every row says blank where it can, and nothing it can read otherwise.
        cm::registerExecutor("unscannable-batched-joint", "*", cm::makeFunctionExecutor([c](const auto&, const cm::MLState*) {
            cm::MLMultiArray l({1, c.rows, 1, c.width}, cm::MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < c.rows * c.width; ++i)
                l.data<float>()[i] = (i % c.width == tone::kMultilingualBlank) ? 1.0f : -INFINITY;
            return std::map<std::string, cm::MLFeatureValue>{{"logits", cm::MLFeatureValue::withMultiArray(l)}};
        }));
        MultilingualFixture f(speculativeSet(4));
        const fs::path meta = f.dir.path() / "joint_noencproj_batched.mlmodelc" / "metadata.json";
        auto description = nlohmann::json::parse(std::ifstream(meta));
        description["executor"] = "unscannable-batched-joint";
        description["outputs"][0]["shape"] = {1, c.rows, 1, c.width};
        std::ofstream(meta) << description.dump();
        f.load();
        if (c.bias) f.manager.setCustomVocabulary({CustomVocabularyTerm("w3")});
        EXPECT_EQ(errorOf([&] { f.manager.process(tone::synthesize(Frames(kChunkFrames))); }),
                  "ASR processing failed: Speculative joint_noencproj_batched failed");
        EXPECT_EQ(f.manager.specWindowsTotal(), 0);
        cm::unregisterExecutor("unscannable-batched-joint", "*");
    }
}

TEST(MultilingualPrefetch, TheNextChunkIsEncodedOnceWhileThisOneDecodes) {
    const Script script = defaultScript();
    const auto samples = tone::synthesize(script.frames);
    struct Case {
        std::string name;
        bool stateful = false;
        std::optional<std::string> tripleStage;  // PEXLAAUDIO_DISABLE_TRIPLE_STAGE
    };
    std::optional<std::vector<double>> cacheAfter;
    for (const auto& c : std::vector<Case>{{"prefetched", false, nullopt},
                                           {"triple stage off", false, "0"},
                                           {"triple stage off (empty)", false, ""},
                                           {"stateful encoder", true, nullopt}}) {
        SCOPED_TRACE(c.name);
        AsrEnvironment::ScopedOverride env("PEXLAAUDIO_DISABLE_TRIPLE_STAGE", c.tripleStage);
        MultilingualFixture f([&](tone::MultilingualBundleSet& s) { s.statefulEncoder = c.stateful; });
        f.load();
        const long long before = f.calls("encoder");
        f.manager.process(samples);
        EXPECT_EQ(f.manager.finish(), wordsIn('w', script.tones));
        EXPECT_EQ(f.calls("encoder") - before, 4);  // one call per chunk, whoever makes it
        if (c.stateful) continue;
        std::vector<double> cache;
        const auto channel = f.manager.cacheChannel();
        for (std::int64_t i = 0; i < channel.count(); ++i) cache.push_back(channel[i].doubleValue());
        if (cacheAfter) {
            EXPECT_EQ(cache, *cacheAfter);
        }
        cacheAfter = cache;
    }
}

TEST(MultilingualPrefetch, AFailingPrefetchCostsOnlyItself) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const Script script = defaultScript();
    // Prediction 3 is the prefetch of chunk 2: it fails, chunk 2 encodes itself.
    MultilingualFixture f([](tone::MultilingualBundleSet& s) { s.knobs["encoder"] = {{"fail_at", "3"}}; });
    f.load();
    std::vector<std::string> partials;
    f.manager.setPartialCallback([&](const std::string& t) { partials.push_back(t); });
    f.manager.process(tone::synthesize(script.frames));
    EXPECT_EQ(f.manager.processedChunks(), 3);
    EXPECT_EQ(partials.front(), "w5 w6 w7");
    EXPECT_FALSE(
        sink->matching("Prefetch of the next chunk failed; it will be encoded on its own: stand-in prediction 3 failed").empty());
    EXPECT_EQ(f.manager.finish(), wordsIn('w', script.tones));
    EXPECT_EQ(f.calls("encoder"), 1 + 4);  // the warm-up and four chunks; the failed call answered nothing
}

}  // namespace
}  // namespace zov::speech
