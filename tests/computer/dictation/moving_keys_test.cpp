// The user's caret keys, and other programs writing or taking the focus,
// while an utterance's keys go in: our words stay whole at our stretch, each
// letter typed once, and a letter that lands elsewhere is named.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace caret_test;

constexpr std::uint16_t kC = 8;


std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Utterances said word by word, each partial typed as it comes; now and
// then, between two partials or as a final's keys go in, the user presses
// `keys` (drawn moments, from `seed`). Whether the field ends as what was said, in order, and its log.
struct Dictated {
    std::string want, have;
    std::vector<std::string> log;
};
Dictated dictateWithKeys(bool ranges, double lag, std::uint32_t seed, const std::function<void(OwnTextRun&, std::mt19937&)>& keys,
                         bool afterFinals = true) {
    static const std::vector<std::string> sayings = {
        "salt and pepper orchid cedar and moss", "we have not met everybody here yet", "the kettle is on the stove",
        "see you there at the station tomorrow", "please send them the report before lunch", "thanks for the tea and the cake",
        "i will call you back in ten minutes", "the meeting moved to thursday afternoon"};
    std::mt19937 rng(seed);
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    OwnTextRun r("Note: ", "", false, lag, fieldOf(ranges));
    Dictated d{"Note:", "", {}};
    if (!r.anchored()) return d;
    for (int k = 0; k < 3; ++k) {
        const std::string& words = sayings[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 7)(rng))];
        for (std::size_t sp = words.find(' '); sp != std::string::npos; sp = words.find(' ', sp + 1)) {
            r.say(words.substr(0, sp), false);
            r.wait(real(0.05, 0.2));
            if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) keys(r, rng);
            r.wait(real(0.05, 0.15));
        }
        r.say(words, true);
        // And at times as the final's keys go in.
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0 && afterFinals) {
            r.wait(real(0, 0.2));
            keys(r, rng);
        }
        d.want += " " + words;
        r.wait(0.6);
    }
    r.wait(2);
    r.s.run([] { return CaretScene::typed(); }, 60);
    r.wait(1);
    d.have = r.s.scene.value();
    d.log = r.s.log();
    return d;
}

// Left, then Right a moment later, at moments drawn across utterances said
// word by word: the user's caret goes where they put it and back; our words
// end whole, in order, at our stretch, never at the caret they moved.
TEST(MovingKeys, LeftThenRightLeavesOurWordsWholeAtOurStretch) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const std::uint32_t seed : {3u, 4u, 5u, 13u, 16u, 17u, 59u, 186u}) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") + lateBy(lag) + ", draws " + std::to_string(seed));
        const Dictated d = dictateWithKeys(ranges, lag, seed, [](OwnTextRun& r, std::mt19937& rng) {
            r.s.scene.desktop->userKey(kLeftArrow);
            r.wait(std::uniform_real_distribution<double>(0.02, 0.3)(rng));
            r.s.scene.desktop->userKey(kRightArrow);
        });
        showField(std::string("Left then Right") + (ranges ? "" : ", plain") + ", " + lateBy(lag), d.have);
        EXPECT_EQ(lower(d.have), lower(d.want)) << testing::PrintToString(d.log);
    }
}

// Command-A, Command-C, then Right (the field's end, where our words end)
// between partials and as a final's keys go in, at drawn moments: once the
// caret is back at our end, the letters that waited go on, every word whole,
// ahead of the next utterance's.
TEST(MovingKeys, SelectAllCopyAndRightLetTheWaitingLettersGoOn) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const std::uint32_t seed : {3u, 4u, 5u, 13u, 16u, 17u, 59u, 186u}) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") + lateBy(lag) + ", draws " + std::to_string(seed));
        const Dictated d = dictateWithKeys(ranges, lag, seed, [](OwnTextRun& r, std::mt19937& rng) {
            auto& desk = *r.s.scene.desktop;
            desk.userKey(kLetterA, platform::desktop::kFlagCommand);
            r.wait(std::uniform_real_distribution<double>(0.02, 0.15)(rng));
            desk.userKey(kC, platform::desktop::kFlagCommand);
            r.wait(std::uniform_real_distribution<double>(0.02, 0.3)(rng));
            desk.userKey(kRightArrow);
        });
        EXPECT_EQ(lower(d.have), lower(d.want)) << testing::PrintToString(d.log);
    }
}

// Another program writes at the field's start while the final's keys go
// in, once or twice: each letter of ours stands once, after what it wrote.
TEST(MovingKeys, AnotherProgramWritingAtTheStartNeverDoublesALetterOfOurs) {
    using interrupted::kTyped;
    using interrupted::kWords;
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const double at : {0.0, 0.01, 0.03, 0.07, 0.15}) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") + lateBy(lag) + ", " +
                     std::to_string(static_cast<int>(at * 1000)) + " ms after the final");
        OwnTextRun r(kUser12, kTail56, false, lag, fieldOf(ranges));
        ASSERT_TRUE(r.anchored() && r.sayAndType(kTyped, false));
        r.s.speech->analyzer->result(kWords, true);
        r.wait(at);
        tidying::writeAtStart(r, "99");
        r.wait(0.2);
        ASSERT_TRUE(r.typed());
        r.wait(3);
        r.s.session->toggle(true);
        ASSERT_TRUE(r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); }));
        r.wait(1);
        const std::string v = r.s.scene.value(), head = "99" + kUser12;
        ASSERT_TRUE(v.starts_with(head) && v.ends_with(kTail56)) << v;
        const std::string ours = v.substr(head.size(), v.size() - head.size() - kTail56.size());
        // Whole, or what went in so far with the rest named as waiting.
        if (ours == kWords) continue;
        ASSERT_TRUE(kWords.starts_with(ours)) << v << "\n" << testing::PrintToString(r.s.log());
        std::string rest = kWords.substr(ours.size());
        if (rest.starts_with(" ")) rest.erase(0, 1);
        EXPECT_EQ(r.s.logged("typing still waits as the session ends: \"" + rest + "\""), 1) << v << "\n" << testing::PrintToString(r.s.log());
    }
}

// Another program focuses the other field for 0.3 s while keys of ours are
// on their way, and then the user types at their caret, presses a function
// key or Escape: every letter of ours that landed there is named.
TEST(MovingKeys, LettersThatLandInAnotherFieldAreNamed) {
    using interrupted::kWords;
    const std::string line = "keys of ours landed outside the dictated words: \"";
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const int then : {0, 1, 2, 3}) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") + lateBy(lag) + ", then " +
                     (then == 0 ? "nothing" : then == 1 ? "a key" : then == 2 ? "a function key" : "Escape"));
        OwnTextRun r(kUser12, kTail56, false, lag, fieldOf(ranges));
        ASSERT_TRUE(r.anchored());
        DictationInsert::pause();
        ASSERT_TRUE(r.say(kWords, true));
        DictationInsert::resume();
        ASSERT_TRUE(r.run([&] { return r.s.scene.value().ends_with("good p" + kTail56) && (lag == 0 || !Scene::keysApplied()); }));
        auto& d = *r.s.scene.desktop;
        const std::string other = r.s.scene.value("other");
        d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
        r.wait(0.3);
        d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
        if (then == 1) theirs::press(r, u'%');
        if (then == 2) d.userKey(96);
        if (then == 3) r.escape();
        r.wait(0.3);
        r.typed();
        r.wait(3);
        const std::string sent = r.s.scene.value("other").substr(other.size());
        EXPECT_EQ(namedAfter(r.s.log(), line), sent) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        // And typed again at our words: they stand whole.
        if (then == 0 || then == 2) {
            EXPECT_EQ(r.s.scene.value(), kUser12 + kWords + kTail56) << testing::PrintToString(r.s.log());
        }
    }
}

}  // namespace
}  // namespace zov::computer
