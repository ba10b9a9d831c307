// Blank-span rescue and partial publication of the multilingual recogniser
// on the stand-in executors: an encoder that goes deaf for a stretch of live
// chunks (but hears from fresh state) leaves loud spans without words.
#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "speech/runtime/environment.hpp"
#include "tests/speech/asr/multilingual/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using std::nullopt;
using Frames = std::vector<std::optional<int>>;
using Manager = StreamingNemotronMultilingualAsrManager;

// Rescue switches are read once a process: each test reads them afresh.
struct FreshSwitches {
    FreshSwitches() { Manager::resetEnvironmentCache(); }
    ~FreshSwitches() { Manager::resetEnvironmentCache(); }
};

std::string rescueErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Three chunks: w1 w2 heard in chunk 1, w3 w4 in chunk 2 (frames 17, 18), w5 w6 in chunk 3.
Frames deafScript() {
    Frames frames(3 * kChunkFrames);
    for (auto [frame, id] : std::vector<std::pair<int, int>>{{3, 1}, {4, 2}, {17, 3}, {18, 4}, {30, 5}, {31, 6}})
        frames[static_cast<size_t>(frame)] = id;
    return frames;
}

// The encoder is deaf to its second live chunk.
auto deafToChunk2(tone::MultilingualBundleSet& s) { s.knobs["encoder"]["deaf_chunks"] = "1-1"; }

TEST(MultilingualRescue, ADeafStretchGetsItsWordsBackAtTheirTimes) {
    FreshSwitches fresh;
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const auto samples = tone::synthesize(deafScript());
    const std::vector<double> frames{3, 4, 17, 18, 30, 31};
    // The same stream with and without the speculative decoder.
    for (const bool speculative : {false, true}) {
        SCOPED_TRACE(speculative ? "speculative" : "greedy");
        MultilingualFixture f([&](tone::MultilingualBundleSet& s) {
            deafToChunk2(s);
            if (speculative) s.models.insert("joint_noencproj_batched");
        });
        f.load();
        std::vector<std::string> partials;
        f.manager.setPartialCallback([&](const std::string& t) { partials.push_back(t); });
        f.manager.process(std::span<const float>(samples).first(2 * kChunkSamples));
        EXPECT_EQ(f.manager.detectedBlankSpanCount(), 1);
        EXPECT_EQ(f.manager.blankRescueCount(), 1);
        // The live state came back: the next chunk decodes as without the rescue.
        EXPECT_EQ(f.manager.processedChunks(), 2);
        EXPECT_EQ(f.manager.absoluteFrameBase(), 2 * kChunkFrames);
        f.manager.process(std::span<const float>(samples).subspan(2 * kChunkSamples));
        const auto [text, timings] = f.manager.finishWithTokenTimings();
        EXPECT_EQ(text, "w1 w2 w3 w4 w5 w6");
        ASSERT_EQ(timings.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_DOUBLE_EQ(timings[i].startTime, frames[i] * 0.08);
        EXPECT_EQ(partials, (std::vector<std::string>{"w1 w2", "w1 w2 w3 w4", "w1 w2 w3 w4 w5 w6"}));
        EXPECT_EQ(f.manager.partialPublicationSuppressionDepth(), 0);
    }
    EXPECT_FALSE(sink->matching("Blank-span rescue recovered 2 token(s) from a 0.56s span at frame 14").empty());
}

TEST(MultilingualRescue, SwitchesAndSpansThatAreNeverRescued) {
    struct Case {
        std::string name;
        std::optional<std::string> disable, threshold;
        std::string text;
        std::int64_t detected, rescued;
    };
    for (const auto& c : std::vector<Case>{
             {"on by default", nullopt, nullopt, "w1 w2 w3 w4 w5 w6", 1, 1},
             {"disabled with 1", "1", nullopt, "w1 w2 w5 w6", 0, 0},
             {"disabled with an empty value", "", nullopt, "w1 w2 w5 w6", 0, 0},
             {"enabled with FALSE", "FALSE", nullopt, "w1 w2 w3 w4 w5 w6", 1, 1},
             {"threshold 0", nullopt, "0", "w1 w2 w5 w6", 0, 0},
             {"threshold above the tones", nullopt, "0.5", "w1 w2 w5 w6", 0, 0},
         }) {
        SCOPED_TRACE(c.name);
        AsrEnvironment::ScopedOverride disable("PEXLAAUDIO_DISABLE_BLANK_RESCUE", c.disable);
        AsrEnvironment::ScopedOverride threshold("PEXLAAUDIO_RESCUE_RMS_THRESHOLD", c.threshold);
        FreshSwitches fresh;
        MultilingualFixture f(deafToChunk2);
        f.load();
        f.manager.process(tone::synthesize(deafScript()));
        EXPECT_EQ(f.manager.finish(), c.text);
        EXPECT_EQ(f.manager.detectedBlankSpanCount(), c.detected);
        EXPECT_EQ(f.manager.blankRescueCount(), c.rescued);
    }

    FreshSwitches fresh;
    {
        // Sixteen seconds of speech without a pause overflow the span: never re-decoded.
        Frames frames;
        for (int i = 0; i < 200; ++i) frames.push_back(i % 2 ? 3 : 4);
        frames.resize(frames.size() + 4);
        MultilingualFixture f([](tone::MultilingualBundleSet& s) { s.knobs["encoder"]["deaf_chunks"] = "0-100"; });
        f.load();
        f.manager.process(tone::synthesize(frames));
        EXPECT_EQ(f.manager.finish(), "");
        EXPECT_EQ(f.manager.detectedBlankSpanCount(), 0);
    }
    {
        // A span of one loud window is too short; a span still open at the end is rescued by finish.
        Frames frames(2 * kChunkFrames);
        frames[19] = 8;
        frames[26] = 9;
        frames[27] = 10;
        MultilingualFixture f(deafToChunk2);
        f.load();
        f.manager.process(tone::synthesize(frames));
        EXPECT_EQ(f.manager.detectedBlankSpanCount(), 0);
        EXPECT_EQ(f.manager.finish(), "w9 w10");
        EXPECT_EQ(f.manager.blankRescueCount(), 1);
    }
}

TEST(MultilingualRescue, ARescueFailingMidWayLeavesTheTranscriptAsItWas) {
    FreshSwitches fresh;
    // Encoder predictions: 1 warm-up, 2 chunk 1, 3 chunk 2 (prefetched), 4
    // chunk 3 (prefetched), then the rescue's two chunks: 5 decodes w3 w4,
    // 6 fails.
    MultilingualFixture f([](tone::MultilingualBundleSet& s) {
        deafToChunk2(s);
        s.knobs["encoder"]["fail_at"] = "6";
    });
    f.load();
    const auto samples = tone::synthesize(deafScript());
    EXPECT_EQ(rescueErrorOf([&] { f.manager.process(std::span<const float>(samples).first(3 * kChunkSamples)); }),
              "stand-in prediction 6 failed");
    EXPECT_EQ(f.manager.getPartialTranscript(), "w1 w2");
    EXPECT_EQ(f.manager.getTokenTimings().size(), 2u);
    EXPECT_EQ(f.manager.detectedBlankSpanCount(), 1);
    EXPECT_EQ(f.manager.blankRescueCount(), 0);
    EXPECT_EQ(f.manager.partialPublicationSuppressionDepth(), 0);
    // Chunk 2 decoded before its rescue failed: it is not decoded again.
    EXPECT_EQ(f.manager.processedChunks(), 2);
    f.manager.process(std::vector<float>());
    EXPECT_EQ(f.manager.finish(), "w1 w2 w5 w6");
}

TEST(MultilingualPublication, PartialsHoldBackWhatARescueMayStillChange) {
    using Span = Manager::OpenSpan;
    const std::set<std::int64_t> tags{30};
    auto timing = [](std::int64_t id, int frame) {
        TokenTiming t;
        t.token = "\xE2\x96\x81w" + std::to_string(id);
        t.tokenId = id;
        t.startTime = frame * 0.08;
        t.endTime = t.startTime + 0.08;
        return t;
    };
    auto mark = [](std::int64_t id, int frame) {
        TokenTiming t;
        t.token = "\xE2\x96\x81";
        t.tokenId = id;
        t.startTime = frame * 0.08;
        return t;
    };
    struct Case {
        std::string name;
        std::vector<std::int64_t> ids;
        std::vector<TokenTiming> timings;
        std::optional<Span> span;
        std::int64_t next;
        std::vector<std::int64_t> published;
    };
    for (const auto& c : std::vector<Case>{
             {"no span: the tail's start holds back", {1, 2, 3}, {timing(1, 90), timing(2, 98), timing(3, 99)}, nullopt, 98, {1, 2}},
             {"a tag before the cut stays", {1, 30, 2}, {timing(1, 90), timing(2, 99)}, nullopt, 98, {1, 30}},
             {"open span without words", {1, 2, 3}, {timing(1, 40), mark(2, 49), mark(3, 52)}, Span{50, 55, 1, false}, 0, {1, 2}},
             {"open span with a word in it", {1, 2, 3}, {timing(1, 40), timing(2, 49), timing(3, 52)}, Span{50, 53, 1, false}, 0, {1, 2, 3}},
             {"a word at the interval's end counts", {1, 2}, {timing(1, 40), timing(2, 58)}, Span{50, 53, 1, false}, 0, {1, 2}},
             {"a mark is not a word", {1, 2}, {timing(1, 40), mark(2, 52)}, Span{50, 53, 1, false}, 0, {1}},
             {"overflowed span", {1, 2}, {timing(1, 40), mark(2, 52)}, Span{50, 53, 1, true}, 0, {1, 2}},
             {"nothing later", {30, 1}, {timing(1, 10)}, nullopt, 98, {30, 1}},
             {"empty", {}, {}, nullopt, 5, {}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Manager::partialPublicationTokenIds(c.ids, c.timings, tags, c.span, c.next), c.published);
    }
    EXPECT_TRUE(Manager::containsLexicalContent("\xE2\x96\x81" "\xC3\xA9"));  // a letter with a mark
    EXPECT_TRUE(Manager::containsLexicalContent("\xD9\xA3"));                  // an Arabic-Indic digit
    EXPECT_FALSE(Manager::containsLexicalContent("\xE2\x96\x81?!"));
}

TEST(MultilingualPublication, OneTextTwiceIsDeliveredOnceWhileRescueIsOn) {
    for (const bool rescue : {true, false}) {
        SCOPED_TRACE(rescue ? "rescue on" : "rescue off");
        Frames frames(2 * kChunkFrames);
        frames[3] = 5;
        AsrEnvironment::ScopedOverride env("PEXLAAUDIO_DISABLE_BLANK_RESCUE",
                                           rescue ? std::nullopt : std::optional<std::string>("yes"));
        FreshSwitches fresh;
        MultilingualFixture f;
        f.load();
        std::vector<std::string> partials;
        f.manager.setPartialCallback([&](const std::string& t) { partials.push_back(t); });
        f.manager.process(tone::synthesize(frames));
        EXPECT_EQ(f.manager.finish(), "w5");
        // Chunk 1 and the final publication say the same; the quiet chunk 2 says it too when tracked.
        EXPECT_EQ(partials, std::vector<std::string>(rescue ? 1 : 2, "w5"));
        // A finish clears what was delivered: the next stream's first text is always delivered.
        frames[3] = 6;
        f.manager.process(tone::synthesize(frames));
        EXPECT_EQ(f.manager.finish(), "w6");
        EXPECT_EQ(partials.size(), rescue ? 2u : 4u);
    }
}

}  // namespace
}  // namespace zov::speech
