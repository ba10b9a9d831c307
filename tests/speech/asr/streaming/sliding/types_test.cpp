// The sliding-window values: configuration and its validation, the token
// stream's lineage rules and terminal update, the errors, and the pure text
// helpers of the window step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/asr/streaming/sliding/config.hpp"
#include "speech/asr/streaming/sliding/errors.hpp"
#include "speech/asr/streaming/sliding/token_stream.hpp"
#include "speech/asr/streaming/sliding/window_text.hpp"

namespace zov::speech {
namespace {

using Config = SlidingWindowAsrConfig;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::optional<std::string> validationMessage(const Config& c) {
    try {
        c.validate();
        return std::nullopt;
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Case::invalidConfiguration);
        return std::string(e.what());
    }
}

Config withDurations(double left, double centre, double right) {
    return Config(centre, 1.0, left, right, 10.0, 0.85, std::nullopt, std::nullopt);
}

TEST(SlidingWindowConfig, PresetsAndConstructors) {
    const auto& d = Config::defaultConfig();
    EXPECT_EQ(d, Config(11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt, std::nullopt));
    EXPECT_EQ(Config::streaming(), Config(11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt));
    EXPECT_EQ(d.windowSamples(), 240000);
    EXPECT_EQ(Config::streaming().windowSamples(), 240000);
    EXPECT_EQ(Config::custom(1.5, 0.7), Config(0.7, 1.5));
    EXPECT_EQ(Config::custom(1.5, 0.7).hypothesisChunkSeconds, 0.75);
    EXPECT_EQ(Config::custom(4, 0.7).hypothesisChunkSeconds, 1.0);
    EXPECT_EQ(Config::custom(4, 0.7).confirmationThreshold, 0.7);

    // Each product truncated on its own.
    EXPECT_EQ(withDurations(0.99999, 11, 2).windowSamples(), 15999 + 176000 + 32000);

    TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    const Config english = d.applying(std::optional<Language>(Language::english));
    EXPECT_EQ(english.applying(tdt).language, std::optional<Language>(Language::english));
    EXPECT_EQ(english.applying(tdt).tdtConfig, tdt);
    EXPECT_EQ(english.applying(std::optional<Language>()).language, std::nullopt);
    EXPECT_EQ(d.applying(tdt).asrConfig().tdtConfig.maxSymbolsPerStep, 3);
    EXPECT_EQ(d.asrConfig().tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(d.asrConfig().parallelChunkConcurrency, 4);
}

TEST(SlidingWindowConfig, Validation) {
    struct Case {
        double left, centre, right;
        std::optional<std::string> message;  // none: valid
    };
    const std::vector<Case> cases{
        {2, 11, 2, std::nullopt},
        {0, 15, 0, std::nullopt},  // exactly 240,000 samples
        {2.5, 11, 2,
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 samples) "
         "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
        {0, 16, 0,
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) "
         "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
        // Plans that cannot advance or cannot be counted.
        {2, 0, 2, "Invalid configuration: chunkSeconds = 0.0s gives a centre of 0 samples; each window must advance "
                  "by at least one sample"},
        {2, 0.00005, 2, "Invalid configuration: chunkSeconds = 5e-05s gives a centre of 0 samples; each window must "
                        "advance by at least one sample"},
        {2, kNaN, 2, "Invalid configuration: chunkSeconds = nans is not a usable duration"},
        {-1, 11, 2, "Invalid configuration: leftContextSeconds = -1.0s is not a usable duration"},
        {2, 11, 1e300, "Invalid configuration: rightContextSeconds = 1e+300s is not a usable duration"},
        {5e14, 5e14, 2, "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds does not fit "
                        "a sample count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " " + std::to_string(c.centre) + " " + std::to_string(c.right));
        EXPECT_EQ(validationMessage(withDurations(c.left, c.centre, c.right)), c.message);
    }
    EXPECT_EQ(withDurations(2, kNaN, 2).windowSamples(), std::numeric_limits<std::int64_t>::max());
}

TEST(SlidingWindowErrors, Descriptions) {
    const auto underlying = std::make_exception_ptr(zov::Error("disk on fire"));
    using E = SlidingWindowAsrError;
    EXPECT_STREQ(E::streamAlreadyExists(AudioSource::system).what(), "A stream already exists for source: system");
    EXPECT_STREQ(E::streamAlreadyExists(AudioSource::microphone).what(),
                 "A stream already exists for source: microphone");
    EXPECT_STREQ(E::audioBufferProcessingFailed(underlying).what(), "Audio buffer processing failed: disk on fire");
    EXPECT_STREQ(E::audioConversionFailed(underlying).what(), "Audio conversion failed: disk on fire");
    EXPECT_STREQ(E::modelProcessingFailed(underlying).what(), "Model processing failed: disk on fire");
    EXPECT_STREQ(E::invalidConfiguration("").what(), "Invalid configuration: ");
    EXPECT_STREQ(E::modelsNotLoaded().what(), "ASR models have not been loaded");
    EXPECT_STREQ(E::bufferOverflow().what(), "Audio buffer overflow occurred");
    EXPECT_EQ(E::modelProcessingFailed(underlying).underlying(), underlying);
    EXPECT_EQ(SlidingWindowTokenStreamError(SlidingWindowTokenStreamError::invalidLineage),
              SlidingWindowTokenStreamError(SlidingWindowTokenStreamError::invalidLineage));
}

// ---- Lineage ----

TokenTiming token(double start, double end = -1, float confidence = 0.9f) {
    return {"\xE2\x96\x81w", 7, start, end < 0 ? start + 0.08 : end, confidence};
}

struct Proposal {
    std::string name;
    std::vector<TokenTiming> tokens;
    std::int64_t previous, retained, stable;
    SampleRange window, center;
    bool accepted;
};

TEST(SlidingWindowTokenCursor, LineageRules) {
    // The cursor holds 4 tokens, 2 of them final, after a window [0, 208000)
    // whose centre was [0, 176000).
    SlidingWindowTokenCursor base = SlidingWindowTokenCursor::fresh();
    base.advance({token(0), token(0.1), token(0.2), token(0.3)}, 0, 0, 2, {0, 208000}, {0, 176000}, false);
    const SampleRange w{112000, 320000}, c{176000, 320000};
    const double nan = kNaN;
    const std::vector<Proposal> rows{
        {"regular", {token(0.3), token(0.4)}, 4, 3, 3, w, c, true},
        {"previous count too low", {token(0.4)}, 3, 3, 3, w, c, false},
        {"previous count too high", {token(0.4)}, 5, 4, 3, w, c, false},
        {"withdraws a final token", {token(0.4)}, 4, 1, 2, w, c, false},
        {"withdraws down to the final ones", {token(0.4)}, 4, 2, 2, w, c, true},
        {"retains more than it had", {token(0.4)}, 4, 5, 2, w, c, false},
        {"finality goes back", {token(0.4)}, 4, 4, 1, w, c, false},
        {"more final than held", {token(0.4)}, 4, 4, 6, w, c, false},
        {"no tokens, only ranges move", {}, 4, 4, 4, w, c, true},
        {"negative window start", {}, 4, 4, 2, {-1, 320000}, c, false},
        {"centre before the window", {}, 4, 4, 2, {180000, 320000}, c, false},
        {"centre inside a wider window", {}, 4, 4, 2, {0, 320000}, {100, 320000}, true},
        {"centre start moves back past the cursor", {}, 4, 4, 2, w, {0, 300000}, false},
        {"centre end moves back", {}, 4, 4, 2, w, {176000, 170000}, false},
        {"confidence 0 and 1, start = end", {token(0.4, 0.4, 0), token(0.5, 0.6, 1)}, 4, 4, 2, w, c, true},
        {"NaN confidence", {token(0.4, 0.5, static_cast<float>(nan))}, 4, 4, 2, w, c, false},
        {"confidence above 1", {token(0.4, 0.5, 1.01f)}, 4, 4, 2, w, c, false},
        {"negative start", {token(-0.1, 0.1)}, 4, 4, 2, w, c, false},
        {"end before start", {token(0.5, 0.4)}, 4, 4, 2, w, c, false},
        {"infinite end", {token(0.5, std::numeric_limits<double>::infinity())}, 4, 4, 2, w, c, false},
        {"equal starts", {token(0.5), token(0.5)}, 4, 4, 2, w, c, true},
        {"decreasing starts", {token(0.5), token(0.4)}, 4, 4, 2, w, c, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SlidingWindowTokenCursor cursor = base;
        try {
            auto update = cursor.advance(row.tokens, row.previous, row.retained, row.stable, row.window, row.center,
                                         true);
            EXPECT_TRUE(row.accepted);
            EXPECT_EQ(update.revision,
                      (SlidingWindowTokenRevision{base.jobID, 2, row.previous, row.retained, row.stable, row.window,
                                                  row.center, false}));
            EXPECT_TRUE(update.isConfirmed);
            EXPECT_EQ(cursor.count, row.retained + static_cast<std::int64_t>(row.tokens.size()));
            EXPECT_EQ(cursor.stable, row.stable);
            EXPECT_EQ(cursor.ordinal, 2);
        } catch (const SlidingWindowTokenStreamError& e) {
            EXPECT_FALSE(row.accepted);
            EXPECT_EQ(e.code(), SlidingWindowTokenStreamError::invalidLineage);
            EXPECT_EQ(cursor, base);
        }
    }

    // Counters at their ends.
    SlidingWindowTokenCursor last = base;
    last.ordinal = std::numeric_limits<std::int64_t>::max();
    EXPECT_THROW(last.advance({}, 4, 4, 2, w, c, false), SlidingWindowTokenStreamError);
    EXPECT_THROW(last.finish(), SlidingWindowTokenStreamError);
    SlidingWindowTokenCursor huge = base;
    huge.count = std::numeric_limits<std::int64_t>::max();
    EXPECT_THROW(huge.advance({token(1)}, huge.count, huge.count, 2, w, c, false), SlidingWindowTokenStreamError);
}

TEST(SlidingWindowTokenCursor, TerminalUpdate) {
    SlidingWindowTokenCursor fresh = SlidingWindowTokenCursor::fresh();
    EXPECT_EQ(fresh.ordinal, 0);
    EXPECT_NE(fresh.jobID, SlidingWindowTokenCursor::fresh().jobID);
    auto done = fresh.finish();
    EXPECT_TRUE(done.tokens.empty());
    EXPECT_FALSE(done.isConfirmed);
    EXPECT_EQ(done.revision, (SlidingWindowTokenRevision{fresh.jobID, 1, 0, 0, 0, {0, 0}, {0, 0}, true}));
    EXPECT_TRUE(fresh.isTerminal);
    const auto terminal = fresh;
    EXPECT_THROW(fresh.finish(), SlidingWindowTokenStreamError);
    EXPECT_THROW(fresh.advance({}, 0, 0, 0, {0, 0}, {0, 0}, false), SlidingWindowTokenStreamError);
    EXPECT_EQ(fresh, terminal);

    // After tokens: everything held becomes final; the list is unchanged.
    SlidingWindowTokenCursor cursor = SlidingWindowTokenCursor::fresh();
    std::vector<TokenTiming> held;
    applyTokenUpdate(held, cursor.advance({token(0), token(1), token(2)}, 0, 0, 1, {0, 208000}, {0, 176000}, false));
    applyTokenUpdate(held, cursor.advance({token(1.5)}, 3, 2, 2, {112000, 320000}, {176000, 320000}, true));
    auto end = cursor.finish();
    applyTokenUpdate(held, end);
    EXPECT_EQ(held.size(), 3u);
    EXPECT_EQ(held.back().startTime, 1.5);
    EXPECT_EQ(end.revision, (SlidingWindowTokenRevision{cursor.jobID, 3, 3, 3, 3, {112000, 320000},
                                                        {176000, 320000}, true}));
    EXPECT_EQ(cursor.stable, 3);

    // A centre outside the window refuses to finish.
    SlidingWindowTokenCursor odd = SlidingWindowTokenCursor::fresh();
    odd.center = {0, 10};
    EXPECT_THROW(odd.finish(), SlidingWindowTokenStreamError);
}

// ---- Window text ----

TEST(SlidingWindowText, FrameOffsetAndVolatileJoin) {
    using sliding::applyGlobalFrameOffset;
    EXPECT_EQ(applyGlobalFrameOffset({0, 3}, 32000), (std::vector<int>{25, 28}));
    EXPECT_EQ(applyGlobalFrameOffset({0, 3}, 1000), (std::vector<int>{0, 3}));
    EXPECT_EQ(applyGlobalFrameOffset({0, 3}, -1279), (std::vector<int>{0, 3}));
    EXPECT_EQ(applyGlobalFrameOffset({}, 320000), std::vector<int>{});
    EXPECT_EQ(sliding::appendingVolatile("a b", "c"), "a b c");
    EXPECT_EQ(sliding::appendingVolatile("", "c"), "c");
    EXPECT_EQ(sliding::appendingVolatile("a", ""), "a");
}

TEST(SlidingWindowText, JoiningMidWordStart) {
    struct Case {
        std::string previous, window, raw, previousRawWord;
        std::string joined, rest;
    };
    const std::vector<Case> cases{
        {"the hel", "lo world", "lo world", "hel", "the hello", "world"},
        {"the Hel", "lo world", "lo world", "hel", "the Hello", "world"},
        // The previous text's last word was rescored: the letters are not glued.
        {"the Helsinki", "lo world", "lo world", "hel", "the Helsinki", "world"},
        {"the Helsinki", "lo, world", "lo, world", "hel", "the Helsinki,", "world"},
        // The rescorer changed the window's first word: nothing joined.
        {"the hel", "Lowe world", "lo world", "hel", "the hel", "Lowe world"},
        {"the hel", "   ", "   ", "hel", "the hel", "   "},
        {"the hel", "  lo   world  now", "  lo   world  now", "hel", "the hello", "world  now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.previous + " | " + c.window);
        auto [joined, rest] = sliding::joiningMidWordStart(c.previous, c.window, c.raw, c.previousRawWord);
        EXPECT_EQ(joined, c.joined);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(SlidingWindowText, RenderedLastWord) {
    RescoringResult zanzi{"zanzi", -3, std::string("Zanzibar"), -1, true, "accepted"};
    RescoringResult refused{"zanzi", -3, std::string("Zanzibar"), -1, false, "refused"};
    RescoringResult empty{"Zanzi.", -3, std::string(""), -1, true, "empty"};
    EXPECT_EQ(sliding::renderedLastWord("call zanzi", "call Zanzibar", {zanzi}), "Zanzibar");
    EXPECT_EQ(sliding::renderedLastWord("call zanzi", "call zanzi", {}), "zanzi");
    EXPECT_EQ(sliding::renderedLastWord("call zanzi", "call zanzi", {refused}), "zanzi");
    EXPECT_EQ(sliding::renderedLastWord("call zanzi", "call Zanz", {zanzi, empty}), "Zanz");
    EXPECT_EQ(sliding::renderedLastWord("", "anything", {zanzi}), std::nullopt);
    EXPECT_EQ(sliding::renderedLastWord("call", "", {}), std::nullopt);
}

}  // namespace
}  // namespace zov::speech
