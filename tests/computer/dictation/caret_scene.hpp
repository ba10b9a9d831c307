// Scenes shared by the caret-following tests and probes: a dictation
// session into the scenario desktop, driven step by step on virtual time.
#pragma once

#include "computer/core/main_thread.hpp"
#include "computer/dictation/system_dictation.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "tests/computer/dictation/fake_speech.hpp"
#include "tests/computer/dictation/host.hpp"
#include "tests/computer/dictation/scripted_speech.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <array>
#include <cctype>
#include <cstdlib>
#include <random>
#include <string_view>

namespace zov::computer::caret_test {

using namespace insert_test;
using dictation_test::TestHost;
using speech_test::ScriptedSpeech;
namespace cap = platform::audio_capture;

inline constexpr std::uint16_t kLetterA = 0, kBackspace = 51, kForwardDelete = 117, kLeftArrow = 123, kRightArrow = 124;

struct CaretScene {
    explicit CaretScene(const std::string& value, json extra = json::object(), json field = json::object(),
                        bool quick = false)
        : scene(value, std::move(field), std::move(extra)), quick(quick) {
        host.reply("token", std::nullopt);
        platform::speech::setShared(speech);
        speech->installed = {LocalTranscriber::targetLocale(LocalTranscriber::currentLocale())};
        cap::setShared(std::make_shared<cap::MemoryCapture>(std::vector<float>(4800, 0.1f), 48000));
        session = SystemDictation::make();
        session->engine = fake.engine;
        // Each scene reads a log of its own: the log moves to its older copy
        // above a size, which would cut a scene's lines counted from a start.
        DictationLog::flush();
        std::filesystem::remove(DictationLog::fileURL());
        logStart = 0;
        session->toggle(true);
        EXPECT_TRUE(run([&] { return session->listening() && !session->starting(); }));
    }
    ~CaretScene() {
        if (session) session->teardown(false);
        cap::setShared(nullptr);
        platform::speech::setShared(nullptr);
    }
    // Quick: virtual time moves on in 1 ms steps as soon as the main queue
    // is idle, each handler run once nothing is in flight on another thread.
    bool run(const std::function<bool()>& done, double limit = 8) {
        if (!quick) return dictation_test::settledRun(scene, done, limit);
        const double end = scene.clock->now() + limit;
        auto& queue = platform::dispatch::MainQueue::shared();
        const auto realEnd = std::chrono::steady_clock::now() + dictation_test::kSettleRealLimit;
        for (;;) {
            for (int ran = 0; ran < 100000 && platform::dispatch::waitUntilNoneInFlight(realEnd) && queue.pollOne() > 0; ++ran) {
            }
            if (done()) return true;
            if (scene.clock->now() >= end || std::chrono::steady_clock::now() > realEnd) return false;
            scene.clock->advance(0.001);
        }
    }
    // The queue has typed and the field shows every key.
    static bool typed() { return DictationInsert::queueEmpty() && !DictationInsert::typing && Scene::keysApplied(); }
    std::vector<std::string> log() {
        auto lines = logLines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(logStart, lines.size())), lines.end()};
    }
    int logged(const std::string& line) { return count(log(), line); }
    std::int64_t caret() {
        auto sel = scene.desktop->copyAttribute(scene.desktop->element("field"), "AXSelectedTextRange");
        if (!sel.value) return -1;
        auto* range = std::get_if<platform::desktop::Range>(&*sel.value);
        return range ? range->location : -1;
    }
    void putCaret(std::int64_t at) {
        scene.desktop->setAttribute(scene.desktop->element("field"), "AXSelectedTextRange", platform::desktop::Range{at, 0});
    }

    Scene scene;
    TestHost host;
    bool quick;
    engine_test::FakeSpeech fake;
    std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
    std::shared_ptr<SystemDictation> session;
    std::size_t logStart = 0;
};

// Keys applied by the field at once, and about this late (seconds).
inline const double kLags[] = {0, 0.015};

// ZOV_SHOW_FIELDS=1 prints every table row's final field, for comparing builds.
inline void showField(const std::string& row, const std::string& field) {
    if (std::getenv("ZOV_SHOW_FIELDS")) std::fprintf(stderr, "ROW %s => %s\n", row.c_str(), nlohmann::json(field).dump().c_str());
}

inline std::string lateBy(double lag) { return "keys applied " + std::to_string(static_cast<int>(lag * 1000 + 0.5)) + " ms late"; }

// Answers the host's tidy question number `n` (from 0) once it has been asked.
inline bool answerTidy(CaretScene& s, std::size_t n, const std::string& text) {
    if (!s.run([&] { return s.host.questions("tidy").size() > n; })) return false;
    TestHost::answer(s.host.questions("tidy")[n], text);
    return true;
}

// The host's caret answers, held until the test lets one go; then the field's
// own caret is read at that moment, as a slow accessibility server does.
struct HeldCaret {
    HeldCaret() {
        DictationOverlayController::indexProvider = [this](const std::string&, std::function<void(std::optional<std::int64_t>)> done) {
            asked.push_back(std::move(done));
        };
    }
    ~HeldCaret() { DictationOverlayController::indexProvider = nullptr; }
    void answer() {
        auto done = std::move(asked.front());
        asked.pop_front();
        done(std::nullopt);
    }
    std::deque<std::function<void(std::optional<std::int64_t>)>> asked;
};

inline std::int64_t utf16(const std::string& s) { return static_cast<std::int64_t>(text::toUtf16(s).size()); }

// A dictation into `user` + `tail`, the caret between them, driven step by
// step; every wait is on the session's or the keystroke queue's own state.
struct OwnTextRun {
    // `lag`: the field applies each posted key that late, give or take a third.
    // `field`: the field's switches (textArea()); `other`: the other field's.
    OwnTextRun(const std::string& user, const std::string& tail, bool holdCaret, double lag = 0, json field = json::object(),
               json other = json::object())
        : held(holdCaret ? std::make_unique<HeldCaret>() : nullptr),
          s(user + tail, {{"field_selection", {utf16(user), 0}}, {"other_field", std::move(other)}}, std::move(field), false) {
        s.scene.lateKeys(lag * 2 / 3, lag * 2 / 3);
    }

    bool run(const std::function<bool()>& done) { return s.run(done); }
    bool typed() { return run([] { return CaretScene::typed(); }); }
    bool anchored() { return run([&] { return s.session->startIndex().has_value(); }); }
    // The recogniser's report, once it has been taken up (queued or typed).
    // A final whose words all went in at once may end its stretch in the same
    // step (the session follows a caret the user moved): it went to the earlier ones.
    bool say(const std::string& words, bool final) {
        const auto spoken = s.session->spoken().size(), earlier = s.session->earlierStretches().size();
        s.speech->analyzer->result(words, final);
        const std::string last = words.substr(words.rfind(' ') + 1);
        return run([&] {
            return final ? s.session->spoken().size() > spoken || s.session->earlierStretches().size() > earlier
                         : s.session->live().ends_with(last);
        });
    }
    bool sayAndType(const std::string& words, bool final) { return say(words, final) && typed(); }
    // The session has taken the user's key (on the main queue, before time moves on).
    bool heardTheirKey() { return run([&] { return s.logged("carrying on at their caret") >= 1; }); }
    // The user acts on what the field shows: once the keys on their way have landed.
    void keysLanded() { run([] { return Scene::keysApplied(); }); }
    // A click that puts the caret at `at` (UTF-16).
    void click(std::int64_t at) {
        keysLanded();
        s.scene.desktop->userClick({120, 60}, [this, at] { s.putCaret(at); });
    }
    bool finishedHere() {
        return run([&] { return s.logged("they moved the caret mid-sentence; finishing it here, then following") == 1; });
    }
    void escape() { s.scene.desktop->userKey(53); }
    // The field's text as an autocorrect leaves it, the caret kept at the same distance from the end.
    void autocorrect(const std::string& from, const std::string& to) {
        keysLanded();
        std::string v = s.scene.value();
        const auto back = utf16(v) - s.caret();
        v.replace(v.find(from), from.size(), to);
        s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(v));
        s.putCaret(utf16(v) - back);
    }
    // Another program replaces `from` with `to` at once, however many keys
    // of ours are on their way, and puts the caret after it.
    void writeAtOnce(const std::string& from, const std::string& to) {
        std::string v = s.scene.value();
        const auto at = v.find(from);
        v.replace(at, from.size(), to);
        s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(v));
        s.putCaret(utf16(v.substr(0, at + to.size())));
    }
    // The user's own typing: `text` goes in at `at` (UTF-16), the caret after it, and its key is heard.
    void type(std::int64_t at, const std::string& text) {
        keysLanded();
        auto v = text::toUtf16(s.scene.value());
        v.insert(static_cast<std::size_t>(at), text::toUtf16(text));
        s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(text::fromUtf16(v)));
        s.putCaret(at + utf16(text));
        s.scene.desktop->userKey(kLetterA);
    }
    // A selection the field takes without a click or a key (the app's own doing).
    void select(std::int64_t at, std::int64_t length) {
        keysLanded();
        s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXSelectedTextRange",
                                      platform::desktop::Range{at, length});
    }
    std::optional<platform::desktop::Range> selection() {
        const auto sel = s.scene.desktop->copyAttribute(s.scene.desktop->element("field"), "AXSelectedTextRange");
        const auto* range = sel.value ? std::get_if<platform::desktop::Range>(&*sel.value) : nullptr;
        return range ? std::optional(*range) : std::nullopt;
    }
    // Runs `seconds` of virtual time, whatever happens meanwhile.
    void wait(double seconds) { s.run([] { return false; }, seconds); }
    // Says `words` with the queue paused, then lets it type until `left` characters are still queued.
    bool sayUntilQueued(const std::string& words, bool final, std::int64_t left) {
        DictationInsert::pause();
        if (!say(words, final)) return false;
        DictationInsert::resume();
        return run([&] { return DictationInsert::queuedCharacters() <= left && Scene::keysApplied(); }) &&
               DictationInsert::queuedCharacters() == left;
    }
    // Stops, and answers the host's tidies in the order they are asked.
    bool stop(const std::vector<std::string>& tidies) {
        s.session->toggle(true);
        for (std::size_t i = 0; i < tidies.size(); ++i)
            if (!answerTidy(s, i, tidies[i])) return false;
        return true;
    }

    std::unique_ptr<HeldCaret> held;
    CaretScene s;
};

inline const std::string kChanged =
    "tidy dropped: the field no longer holds the dictated words where they were typed; raw text kept";
inline const std::string kCancelLeft = "cancel left the typed text: the field no longer holds it";
inline const std::string kEditSkipped = "edit skipped: the field no longer shows the typed text before the caret";
inline const std::string kEarlierLanded = "cleaned up an earlier stretch in place";
inline const std::string kStillToType = "tidy dropped: words of the dictation still wait to be typed; raw text kept";

struct OwnText {
    const char* name;
    std::string user, tail;  // the field's text before and after the caret
    std::function<bool(OwnTextRun&)> act;
    std::string want;  // the whole field at the end
    std::string line;  // logged on the way (empty: nothing asked)
    bool holdCaret = false;  // the first caret answer stays outstanding
    // The whole field where no key of ours went astray (empty: `want`).
    std::string whole = {};
};

inline const std::string kAnn = "Dear Ann, ", kSoon = "\nSee you soon.";

inline const std::string kUser12 = "Note: 12 34 ", kTail56 = "\n56 78";

inline void caretAtOnce(OwnTextRun& r, std::int64_t at, std::int64_t length = 0) {
    r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXSelectedTextRange", platform::desktop::Range{at, length});
}

// "Note: 12 34 |\n56 78" and a final whose keys are still going in when the
// user or another program interrupts: the rest of the words goes on at the
// end of the dictation's own stretch, never inside the user's text or into
// another field, and the caret or selection ends where it was put.
namespace interrupted {

inline const std::string kWords = "hello there good people and more words", kTyped = "hello there good p";

// A click that puts the caret (or a selection) in the field, acting as the next input after the keys on their way.
inline void clickPutting(OwnTextRun& r, std::function<std::int64_t(const std::string&)> at, std::int64_t length = 0) {
    r.s.scene.desktop->userClick({120, 60}, [&r, at, length] {
        r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXSelectedTextRange",
                                        platform::desktop::Range{at(r.s.scene.value()), length});
    });
}
inline std::int64_t after5(const std::string& v) { return utf16(v.substr(0, v.rfind("\n5") + 2)); }

// The user clicks between their 5 and 6.
inline void clickBetween5And6(OwnTextRun& r) { clickPutting(r, after5); }

// The user types `c` at the caret, in order with the keys on their way.
inline void theirKey(OwnTextRun& r, const std::string& c) {
    r.s.scene.desktop->inOrderWithKeys([&r, c] {
        std::string v = r.s.scene.value();
        const auto at = static_cast<std::size_t>(r.s.caret());
        v.insert(at, c);
        r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(v));
        r.s.putCaret(static_cast<std::int64_t>(at + c.size()));
    });
    r.s.scene.desktop->userKey(kLetterA);
}

struct Row {
    std::string name;
    // Runs the scene; false when a step never came about.
    std::function<bool(OwnTextRun&)> act;
    std::string want;                   // the whole field at the end
    std::function<std::int64_t(const std::string&)> caret;  // where the user's caret ends, in that field
    std::int64_t selected = 0;          // the length of the user's selection there
};

// A final that extends what was typed, then a click `t` seconds after it.
inline Row clickAfterExtending(double t) {
    return {"a click " + std::to_string(static_cast<int>(t * 1000)) + " ms after a final that extends",
            [t](OwnTextRun& r) {
                if (!r.anchored() || !r.sayAndType(kTyped, false) || !r.say(kWords, true)) return false;
                r.wait(t);
                clickBetween5And6(r);
                return r.typed();
            },
            kUser12 + kWords + kTail56, after5};
}

// A final that revises what was typed, then a click `t` seconds after it.
inline Row clickAfterRevising(double t) {
    return {"a click " + std::to_string(static_cast<int>(t * 1000)) + " ms after a final that revises",
            [t](OwnTextRun& r) {
                if (!r.anchored() || !r.sayAndType("we haven met everybody here", false) || !r.say("we haven met you", true)) return false;
                r.wait(t);
                clickBetween5And6(r);
                return r.typed();
            },
            kUser12 + "we haven met you" + kTail56, after5};
}

// The user's click and key, or their key alone, while a revision's deletes are on their way.
inline Row keyWhileRevising(bool click) {
    return {click ? "a click and the user's x while a revision is applied" : "the user's x at the caret while a revision is applied",
            [click](OwnTextRun& r) {
                if (!r.anchored() || !r.sayAndType("we haven met everybody here", false)) return false;
                const std::string before = r.s.scene.value();
                r.s.speech->analyzer->result("we haven met you", true);
                if (!r.run([&] { return r.s.scene.desktop->keysInFlight() > 0 || r.s.scene.value() != before; })) return false;
                if (click) clickBetween5And6(r);
                theirKey(r, "x");
                return r.heardTheirKey() && r.typed();
            },
            click ? kUser12 + "we haven met you\n5x6 78" : kUser12 + "we haven met youx" + kTail56,
            [click](const std::string& v) { return click ? after5(v) + 1 : utf16(kUser12 + "we haven met youx"); }};
}

}  // namespace interrupted

namespace theirs {

using interrupted::kTyped;
using interrupted::kWords;

// The user's key typing `c` where their caret is, applied by the field in order with ours.
inline void press(OwnTextRun& r, char16_t c) { r.s.scene.desktop->userKey(kLetterA, 0, false, std::u16string(1, c)); }
// The user's characters, `gap` seconds apart.
inline void typeOut(OwnTextRun& r, const std::u16string& text, double gap) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0) r.wait(gap);
        press(r, text[i]);
    }
}
// A click that puts the caret (or a drag that selects) where `at` finds it in the field as the click lands.
inline void clickAt(OwnTextRun& r, std::function<std::int64_t(const std::string&)> at, std::int64_t length = 0) {
    interrupted::clickPutting(r, std::move(at), length);
}
inline std::function<std::int64_t(const std::string&)> after(const std::string& mark) {
    return [mark](const std::string& v) { return utf16(v.substr(0, v.find(mark) + mark.size())); };
}

// "Note: 12 34 |\n56 78", "hello there good p" typed, then the final; the
// user acts at once.
inline bool finalThen(OwnTextRun& r, const std::string& partial, const std::string& words) {
    return r.anchored() && r.sayAndType(partial, false) && r.say(words, true);
}

// x right after a final that revises the words, and y once the rest of
// them is going in at their end.
inline bool xThenYAsTheRestGoesIn(OwnTextRun& r) {
    if (!finalThen(r, "please sent the", "please send them the report")) return false;
    r.wait(0.05);
    press(r, u'x');
    if (!r.run([&] { return r.s.scene.value().find("send th") != std::string::npos; })) return false;
    press(r, u'y');
    return true;
}

struct Row {
    std::string name;
    std::function<bool(OwnTextRun&)> act;
    std::string want;    // the whole field where it offers writing at a range
    std::string waited;  // and where it takes text only at its caret
    std::string caretAfter;  // the user's caret stands right after this, in either field
    std::int64_t selected = 0;
};

inline std::vector<Row> rows() {
    const std::string ours = kUser12 + kWords;
    return {
        {"a click between 5 and 6 right after a final, then x and y 100 ms apart",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("\n5"));
             typeOut(r, u"xy", 0.1);
             return true;
         },
         ours + "\n5xy6 78", kUser12 + kTyped + "\n5xy6 78", "\n5xy"},
        {"a click between 5 and 6 right after a final, then a burst 30 ms apart",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("\n5"));
             typeOut(r, u"%&@#*+", 0.03);
             return true;
         },
         ours + "\n5%&@#*+6 78", kUser12 + kTyped + "\n5%&@#*+6 78", "\n5%&@#*+"},
        {"a click after 12, Shift+Left over the 2, then x",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("Note: 12"));
             r.s.scene.desktop->userKey(kLeftArrow, platform::desktop::kFlagShift);
             r.wait(0.1);
             press(r, u'x');
             return true;
         },
         "Note: 1x 34 " + kWords + kTail56, "Note: 1x 34 " + kTyped + kTail56, "Note: 1x"},
        {"a drag over 34, typed over with x",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("Note: 12 "), 2);
             r.wait(0.15);
             press(r, u'x');
             return true;
         },
         "Note: 12 x " + kWords + kTail56, "Note: 12 x " + kTyped + kTail56, "Note: 12 x"},
        {"two clicks, after 5 and after 7, then x",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("\n5"));
             r.wait(0.12);
             clickAt(r, after("\n56 7"));
             r.wait(0.1);
             press(r, u'x');
             return true;
         },
         ours + "\n56 7x8", kUser12 + kTyped + "\n56 7x8", "\n56 7x"},
        {"x between 1 and 2, then a click at the next line's start and y",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("Note: 1"));
             press(r, u'x');
             r.wait(0.1);
             clickAt(r, after("\n"));
             press(r, u'y');
             return true;
         },
         "Note: 1x2 34 " + kWords + "\ny56 78", "Note: 1x2 34 " + kTyped + "\ny56 78", "\ny"},
        {"x and y between 1 and 2, then a click after 56 and a burst: the user's text changed on both sides of ours",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("Note: 1"));
             typeOut(r, u"xy", 0.03);
             r.wait(0.03);
             clickAt(r, after("\n56"));
             typeOut(r, u"%&@#", 0.03);
             return true;
         },
         "Note: 1xy2 34 " + kWords + "\n56%&@# 78", "Note: 1xy2 34 " + kTyped + "\n56%&@# 78", "\n56%&@#"},
        {"a click between 5 and 6 right after a final, then twenty keys 100 ms apart",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("\n5"));
             typeOut(r, u"%&@#*+%&@#*+%&@#*+%&", 0.1);
             return true;
         },
         ours + "\n5%&@#*+%&@#*+%&@#*+%&6 78", kUser12 + kTyped + "\n5%&@#*+%&@#*+%&@#*+%&6 78", "\n5%&@#*+%&@#*+%&@#*+%&"},
        {"a click between 5 and 6 while partials still come, x, a partial, y, then the final",
         [](OwnTextRun& r) {
             if (!r.anchored() || !r.sayAndType(kTyped, false)) return false;
             clickAt(r, after("\n5"));
             press(r, u'x');
             if (!r.say(kTyped + "eople and", false)) return false;
             r.wait(0.1);
             press(r, u'y');
             return r.say(kWords, true);
         },
         ours + "\n5xy6 78", kUser12 + kTyped + "\n5xy6 78", "\n5xy"},
        {"a click after 5 as a final revises, then x and y 100 ms apart",
         [](OwnTextRun& r) {
             if (!finalThen(r, "we havan met every", "we haven met you")) return false;
             clickAt(r, after("\n5"));
             typeOut(r, u"xy", 0.1);
             return true;
         },
         kUser12 + "we haven met you\n5xy6 78", "", "\n5xy"},
    };
}

}  // namespace theirs

namespace tidying {

// The stop, the host's tidy taken up by the session (answered as soon as it
// is asked), then `seconds` before the user acts.
inline bool stopTidiedThenWait(OwnTextRun& r, const std::string& tidied, double seconds) {
    r.s.session->toggle(true);
    if (!answerTidy(r.s, 0, tidied) || !r.run([] { return true; })) return false;
    r.wait(seconds);
    return true;
}

// Another program puts `text` at the field's start at once, the caret or
// selection moved along with what it stood by.
inline void writeAtStart(OwnTextRun& r, const std::string& text) {
    auto& d = *r.s.scene.desktop;
    const auto sel = r.selection();
    d.setAttribute(d.element("field"), "AXValue", desk::Value(text + r.s.scene.value()));
    if (sel) d.setAttribute(d.element("field"), "AXSelectedTextRange", desk::Range{sel->location + utf16(text), sel->length});
}

}  // namespace tidying

inline constexpr std::uint16_t kReturn = 36, kTab = 48;

// A field that writes at a range, or one that takes text only at its caret.
inline json fieldOf(bool ranges) { return ranges ? json::object() : json{{"ranges", false}}; }

// What the log's lines beginning with `line` name between their quotes, joined.
inline std::string namedAfter(const std::vector<std::string>& log, const std::string& line) {
    std::string out;
    for (const auto& l : log)
        if (l.starts_with(line)) out += l.substr(line.size(), l.find('"', line.size()) - line.size());
    return out;
}

// The words of a text, lower-case, with what separates them dropped.
inline std::vector<std::string> wordsIn(const std::string& s) {
    std::vector<std::string> out;
    std::string w;
    for (char c : s + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    return out;
}

inline std::uint32_t seedsFromEnvironment(const char* name, std::uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const long long n = std::atoll(v);
    return n > 0 && n < (1LL << 31) ? static_cast<std::uint32_t>(n) : fallback;
}

}  // namespace zov::computer::caret_test
