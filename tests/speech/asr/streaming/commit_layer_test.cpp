// The punctuation commit layer: committed text and ghost tail from partials,
// pauses, ends of utterance and manual commits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "speech/asr/streaming/punctuation_commit_layer.hpp"

namespace zov::speech {
namespace {

using Reason = CommitReason;
const std::set<std::string> kMarks{".", "?", "!"};

// Collects callback updates and waits for the one a test expects.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CommitLayerUpdate> updates;

    void attach(PunctuationCommitLayer& layer) {
        layer.setUpdateCallback([this](const CommitLayerUpdate& u) {
            std::lock_guard lock(mutex);
            updates.push_back(u);
            changed.notify_all();
        });
    }
    std::optional<CommitLayerUpdate> waitFor(const Reason& reason) {
        std::unique_lock lock(mutex);
        const bool found = changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& u : updates)
                if (u.lastCommitReason == reason) return true;
            return false;
        });
        if (!found) return std::nullopt;
        for (const auto& u : updates)
            if (u.lastCommitReason == reason) return u;
        return std::nullopt;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return updates.size();
    }
};

struct Step {
    enum Kind { partial, eou, manual, reset } kind;
    std::string text;
    // Expected after the step.
    std::string committed;
    std::string ghost;
    std::optional<Reason> reason;
};

TEST(PunctuationCommitLayer, SequencesOfCalls) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"mark then trailing mark",
         {{Step::partial, "Hello world. How are", "Hello world. ", "How are", Reason::punctuation(".")},
          {Step::partial, "How are you?", "Hello world. How are you? ", "", Reason::punctuation("?")}}},
        {"no whitespace after the mark",
         {{Step::partial, "Hello world.How", "Hello world. ", "How", Reason::punctuation(".")}}},
        {"only the last of several marks splits",
         {{Step::partial, "One. Two! Three? four", "One. Two! Three? ", "four", Reason::punctuation("?")}}},
        {"whitespace run after the mark is kept, line breaks included",
         {{Step::partial, "Done.\n\t next", "Done.\n\t ", "next", Reason::punctuation(".")}}},
        {"no mark: all ghost",
         {{Step::partial, "hello there", "", "hello there", std::nullopt}}},
        {"same text twice commits twice",
         {{Step::partial, "Hi. there", "Hi. ", "there", Reason::punctuation(".")},
          {Step::partial, "Hi. there", "Hi. Hi. ", "there", Reason::punctuation(".")}}},
        {"end of utterance commits the ghost with a space",
         {{Step::partial, "Yes. and then", "Yes. ", "and then", Reason::punctuation(".")},
          {Step::eou, "", "Yes. and then", "", Reason::endOfUtterance()}}},
        {"end of utterance after text without trailing space adds one",
         {{Step::partial, "first", "", "first", std::nullopt},
          {Step::manual, "", "first", "", Reason::manualCommit()},
          {Step::partial, "second", "first", "second", std::nullopt},
          {Step::eou, "", "first second", "", Reason::endOfUtterance()}}},
        {"end of utterance with an empty ghost still reports",
         {{Step::eou, "", "", "", Reason::endOfUtterance()}}},
        {"reset clears both",
         {{Step::partial, "A. b", "A. ", "b", Reason::punctuation(".")},
          {Step::reset, "", "", "", std::nullopt}}},
        {"a mark made of several code points is one character",
         {{Step::partial, "wow\xE2\x9D\x97\xEF\xB8\x8F next", "", "wow\xE2\x9D\x97\xEF\xB8\x8F next", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PunctuationCommitLayer layer(3600, kMarks, false);
        Recorder recorder;
        recorder.attach(layer);
        for (const auto& step : c.steps) {
            std::optional<CommitLayerUpdate> returned;
            switch (step.kind) {
                case Step::partial: returned = layer.processPartialText(step.text); break;
                case Step::eou: returned = layer.processEOU(); break;
                case Step::manual: returned = layer.manualCommit(); break;
                case Step::reset: layer.reset(); break;
            }
            EXPECT_EQ(layer.committedText(), step.committed);
            EXPECT_EQ(layer.ghostText(), step.ghost);
            ASSERT_GT(recorder.count(), 0u);
            const auto& last = recorder.updates.back();
            EXPECT_EQ(last.committedText, step.committed);
            EXPECT_EQ(last.ghostText, step.ghost);
            EXPECT_EQ(last.totalText, step.committed + step.ghost);
            EXPECT_EQ(last.lastCommitReason, step.reason);
            if (returned) {
                EXPECT_EQ(returned->totalText, last.totalText);
            }
        }
    }
}

TEST(PunctuationCommitLayer, PauseCommitsTheLatestGhostOnly) {
    PunctuationCommitLayer layer(1.0, kMarks, true);
    Recorder recorder;
    recorder.attach(layer);
    layer.processPartialText("Hi.");  // committed "Hi. ", no timer
    layer.processPartialText("first guess");
    layer.processPartialText("second guess");  // overtakes the first timer
    auto update = recorder.waitFor(Reason::debounceTimeout());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->committedText, "Hi. second guess");
    EXPECT_EQ(update->ghostText, "");
    EXPECT_EQ(layer.committedText(), "Hi. second guess");
    // After a pause commit a new partial joins with no space in totalText.
    auto next = layer.processPartialText("more");
    EXPECT_EQ(next.totalText, "Hi. second guessmore");

    // An empty partial starts the timer but commits nothing.
    layer.manualCommit();
    const auto before = recorder.count();
    PunctuationCommitLayer quick(0.01, kMarks, true);
    recorder.attach(quick);
    const auto generation = quick.debounceGeneration();
    quick.processPartialText("");
    EXPECT_GT(quick.debounceGeneration(), generation);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.count(), before + 1);  // the partial's own update only
}

TEST(PunctuationCommitLayer, PauseCommitsNothingWhenSwitchedOffOrDiscarded) {
    Recorder recorder;
    {
        PunctuationCommitLayer layer(0.02, kMarks, false);
        recorder.attach(layer);
        layer.processPartialText("tentative");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(layer.committedText(), "");
        EXPECT_EQ(layer.ghostText(), "tentative");
    }
    {
        // A discarded layer's timer finds nothing to commit.
        auto layer = std::make_unique<PunctuationCommitLayer>(0.02, kMarks, true);
        recorder.attach(*layer);
        layer->processPartialText("gone");
        layer.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_EQ(recorder.count(), 2u);
}

TEST(PunctuationCommitLayer, ACallbackMayCallBackIn) {
    PunctuationCommitLayer layer(0.01, kMarks, true);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    layer.setUpdateCallback([&](const CommitLayerUpdate& u) {
        if (u.lastCommitReason == Reason::debounceTimeout()) {
            layer.manualCommit();  // re-enters from the timer's thread
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        }
    });
    layer.processPartialText("pause here");
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    EXPECT_EQ(layer.committedText(), "pause here");
}

}  // namespace
}  // namespace zov::speech
