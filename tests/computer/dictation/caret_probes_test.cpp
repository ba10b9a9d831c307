// Sweeps too long for CI (scripts/dictation-probes runs them).
#include "computer/dictation/polish.hpp"
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zov::computer {
namespace {

using namespace caret_test;

// ---- Probes (not run in CI; scripts/dictation-probes runs them) ----

namespace probe {

// None of these is ever dictated.
const std::string kMarks = "%&@#*+=~^";

// The length of a longest common subsequence of the two, and which of
// `want`'s characters it keeps.
std::vector<bool> keptOf(const std::string& want, const std::string& have) {
    const std::size_t m = want.size(), n = have.size();
    std::vector<std::vector<int>> l(m + 1, std::vector<int>(n + 1, 0));
    for (std::size_t i = m; i-- > 0;)
        for (std::size_t j = n; j-- > 0;)
            l[i][j] = want[i] == have[j] ? l[i + 1][j + 1] + 1 : std::max(l[i + 1][j], l[i][j + 1]);
    std::vector<bool> kept(m, false);
    for (std::size_t i = 0, j = 0; i < m && j < n;) {
        if (want[i] == have[j] && l[i][j] == l[i + 1][j + 1] + 1) {
            kept[i] = true;
            ++i, ++j;
        } else if (l[i + 1][j] >= l[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return kept;
}

struct Tally {
    int tries = 0, unfinished = 0, typed = 0, elsewhere = 0, fieldsWrong = 0, caretsWrong = 0, waits = 0;
    void add(const Tally& t) {
        tries += t.tries, unfinished += t.unfinished, typed += t.typed, elsewhere += t.elsewhere;
        fieldsWrong += t.fieldsWrong, caretsWrong += t.caretsWrong, waits += t.waits;
    }
    void print(const std::string& label) const {
        std::fprintf(stderr, "%s: tries %d, unfinished %d, user's characters %d, landed elsewhere %d, fields wrong %d, carets wrong %d, waits named %d\n",
                     label.c_str(), tries, unfinished, typed, elsewhere, fieldsWrong, caretsWrong, waits);
    }
};

// "Note: 12 34 |\n56 78": a partial typed, then its final, and 0-1.5 s
// after the final the user clicks, selects, or edits their own text and
// types 1-10 characters at a person's pace or in a burst. Every character
// of theirs must land where their caret stood, our words whole at our place.
void userTry(std::mt19937& rng, double lag, Tally& t, bool field_offers_ranges) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::pair<std::string, std::string>> sentences = {
        {"hello there good p", "hello there good people and more words"},
        {"we havan met every", "we haven met everybody here"},
        {"the kettle is on the st", "the kettle is on the stove and the tea is ready"},
        {"see you ther", "see you there at the station tomorrow"},
        {"meet me at the grove", "meet me at the grove near the delta"},
        {"please send the", "please send them the report before lunch"},
    };
    const std::string before = "Note: 12 34 ", after = "\n56 78";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    const auto& [partial, words] = sentences[static_cast<std::size_t>(pick(0, static_cast<int>(sentences.size()) - 1))];
    if (!r.anchored() || !r.sayAndType(partial, false) || !r.say(words, true)) {
        ++t.unfinished;
        return;
    }
    // The user's own text, where our words stand in it, and their caret or selection in it.
    std::string u = before + after;
    std::int64_t ours = static_cast<std::int64_t>(before.size()), caret = 0, selected = 0;
    bool leftOfOurs = true;  // a caret right at our words' place stands before them
    auto stretch = [&] { return static_cast<std::int64_t>(r.s.scene.value().size() - u.size()); };
    // Field positions of a user position: left of our words at their place, or right of them.
    auto leftOf = [&](std::int64_t q) { return q > ours ? q + stretch() : q; };
    auto rightOf = [&](std::int64_t q) { return q >= ours ? q + stretch() : q; };
    auto place = [&](std::int64_t at, std::int64_t length) {
        r.s.scene.desktop->userClick({120, 60}, [&, at, length] {
            caret = at, selected = length, leftOfOurs = length == 0;
            const std::int64_t from = length > 0 ? rightOf(at) : leftOf(at);
            r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXSelectedTextRange",
                                            platform::desktop::Range{from, length});
        });
    };
    // A place in the user's text other than our words' own.
    auto somewhere = [&] {
        for (;;) {
            const auto q = static_cast<std::int64_t>(pick(0, static_cast<int>(u.size())));
            if (q != ours) return q;
        }
    };
    auto key = [&](char c) {
        r.s.scene.desktop->inOrderWithKeys([&, c] {
            const auto at = static_cast<std::size_t>(caret);
            const bool left = caret < ours || (caret == ours && leftOfOurs);
            u.replace(at, static_cast<std::size_t>(selected), 1, c);
            if (left) ours += 1 - selected;
            caret += 1, selected = 0, leftOfOurs = left;
        });
        r.s.scene.desktop->userKey(kLetterA, 0, false, std::u16string(1, static_cast<char16_t>(c)));
        ++t.typed;
    };
    auto keys = [&] {
        const int n = pick(1, 10);
        const bool burst = pick(0, 2) == 0;
        for (int i = 0; i < n; ++i) {
            key(kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))]);
            r.wait(burst ? 0.03 : real(0.08, 0.25));
        }
    };
    r.wait(real(0, 1.5));
    switch (pick(0, 4)) {
        case 0:  // a click, then keys
            place(somewhere(), 0);
            keys();
            break;
        case 1: {  // a drag selection on one side of our words, typed over
            std::int64_t a = somewhere(), b = somewhere();
            if (a > b) std::swap(a, b);
            if (a < ours && b > ours) b = ours;
            place(a, b - a);
            keys();
            break;
        }
        case 2: {  // a click, Shift+Left once to three times, then keys
            const std::int64_t at = somewhere(), floor = at > ours ? ours : 0;
            place(at, 0);
            // Never over our words: at most as far as the user's own characters go.
            for (auto i = std::min<std::int64_t>(pick(1, 3), at - floor); i > 0; --i) {
                r.s.scene.desktop->inOrderWithKeys([&] { caret -= 1, selected += 1, leftOfOurs = false; });
                r.s.scene.desktop->userKey(kLeftArrow, platform::desktop::kFlagShift);
                r.wait(real(0.08, 0.25));
            }
            keys();
            break;
        }
        case 3:  // two clicks, then keys
            place(somewhere(), 0);
            r.wait(real(0.1, 0.4));
            place(somewhere(), 0);
            keys();
            break;
        default:  // two edits
            place(somewhere(), 0);
            keys();
            place(somewhere(), 0);
            keys();
            break;
    }
    r.wait(2);
    r.typed();
    r.wait(1);
    const std::string want = u.substr(0, static_cast<std::size_t>(ours)) + words + u.substr(static_cast<std::size_t>(ours));
    const std::string have = r.s.scene.value();
    const auto log = r.s.log();
    t.waits += static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("typing waits"); }));
    if (have != want) {
        ++t.fieldsWrong;
        const auto kept = keptOf(want, have);
        int lost = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (!kept[i] && kMarks.find(want[i]) != std::string::npos) ++lost;
        t.elsewhere += lost;
        if (std::getenv("ZOV_PROBE_SHOW") && lost > 0) {
            std::fprintf(stderr, "want %s\nhave %s\n", json(want).dump().c_str(), json(have).dump().c_str());
            for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
        }
        return;
    }
    const auto sel = r.selection();
    const std::int64_t from = leftOfOurs ? leftOf(caret) : rightOf(caret);
    if (!sel || *sel != platform::desktop::Range{from, selected}) ++t.caretsWrong;
}

struct TidyTally : Tally {
    int landed = 0, named = 0;  // tidies that landed; tries whose log names the tidy dropped or stopped
    std::vector<double> shown;  // seconds from a key of theirs to its character first showing
    void add(const TidyTally& t) {
        Tally::add(t);
        landed += t.landed, named += t.named;
        shown.insert(shown.end(), t.shown.begin(), t.shown.end());
    }
    void print(const std::string& label) {
        std::sort(shown.begin(), shown.end());
        const double median = shown.empty() ? 0 : shown[shown.size() / 2], most = shown.empty() ? 0 : shown.back();
        std::fprintf(stderr,
                     "%s: tries %d, unfinished %d, user's characters %d, landed elsewhere %d, fields wrong %d, carets wrong %d, "
                     "tidies landed %d, dropped or stopped %d, key to shown median %.0f ms, max %.0f ms\n",
                     label.c_str(), tries, unfinished, typed, elsewhere, fieldsWrong, caretsWrong, landed, named,
                     median * 1000, most * 1000);
    }
};

// Whether the dictated words stand part-way through the tidy's changes.
// Made from the end: as said up to a point where the two texts align, then
// the start of one change being typed (nothing the two share in it), then
// tidied from the change's end. Made from the start: tidied up to such a
// point, as said after it.
bool partWay(const std::string& said, const std::string& tidied, const std::string& w) {
    const std::size_t m = said.size(), n = tidied.size();
    // Common subsequence lengths of the two texts' beginnings and of their ends.
    std::vector<std::vector<int>> pre(m + 1, std::vector<int>(n + 1, 0)), suf = pre;
    for (std::size_t i = 1; i <= m; ++i)
        for (std::size_t j = 1; j <= n; ++j)
            pre[i][j] = said[i - 1] == tidied[j - 1] ? pre[i - 1][j - 1] + 1 : std::max(pre[i - 1][j], pre[i][j - 1]);
    for (std::size_t i = m; i-- > 0;)
        for (std::size_t j = n; j-- > 0;)
            suf[i][j] = said[i] == tidied[j] ? suf[i + 1][j + 1] + 1 : std::max(suf[i + 1][j], suf[i][j + 1]);
    std::vector<std::pair<std::size_t, std::size_t>> aligned;
    for (std::size_t i = 0; i <= m; ++i)
        for (std::size_t j = 0; j <= n; ++j)
            if (pre[i][j] + suf[i][j] == suf[0][0]) aligned.emplace_back(i, j);
    for (const auto& [a1, b1] : aligned) {
        if (w == tidied.substr(0, b1) + said.substr(a1)) return true;
        if (w.compare(0, a1, said, 0, a1) != 0) continue;
        for (const auto& [a2, b2] : aligned) {
            if (a2 < a1 || b2 < b1 || suf[a2][b2] != suf[a1][b1] || w.size() < a1 + (n - b2)) continue;
            const std::size_t k = w.size() - a1 - (n - b2);
            if (k <= b2 - b1 && w == said.substr(0, a1) + tidied.substr(b1, k) + tidied.substr(b2)) return true;
        }
    }
    return false;
}

// "Note: 12 34 |\n56 78" or "Note: 12 34 |": a partial typed, then its
// final; the stop once it is typed, the host's tidy 0.2-1 s later, and
// 0-1.2 s after it the user types 1-10 characters at their caret, the end of
// the dictated words, without a click, at a person's pace or in a burst.
// Their characters must stand right behind the dictated words, tidied, or
// as said (or part-way) when the log names the tidy dropped or stopped.
void tidyTry(std::mt19937& rng, double lag, TidyTally& t, bool field_offers_ranges) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::array<std::string, 3>> sentences = {
        {"hello there good p", "hello there good people and more words", "Hello there, good people and more words."},
        {"we havan met every", "we havan met everybody here", "We haven met everybody here."},
        {"the kettle is on the st", "the kettle is on the stove and the tea is ready",
         "The kettle is on the stove, and the tea is ready."},
        {"i think their going to b", "i think their going to be late", "I think they're going to be late."},
        {"see you ther", "see you there at the station tomorrow", "See you there at the station tomorrow."},
        {"please send them the", "please send them the report before lunch", "Please send them the report before lunch."},
        {"yes that works for m", "yes that works for me thanks", "Yes, that works for me, thanks."},
        {"can we move the meeting to thurs", "can we move the meeting to thursday afternoon",
         "Can we move the meeting to Thursday afternoon?"},
    };
    const std::string before = "Note: 12 34 ", after = pick(0, 1) ? "\n56 78" : "";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    const auto& [partial, words, tidied] = sentences[static_cast<std::size_t>(pick(0, static_cast<int>(sentences.size()) - 1))];
    if (!r.anchored() || !r.sayAndType(partial, false) || !r.sayAndType(words, true)) {
        ++t.unfinished;
        return;
    }
    r.s.session->toggle(true);
    r.wait(real(0.2, 1.0));
    if (!answerTidy(r.s, 0, tidied) || !r.run([] { return true; })) {
        ++t.unfinished;
        return;
    }
    // Each of their characters first shows once the field holds that many of theirs.
    std::string chars;
    std::vector<double> pressed, shown;
    auto watch = [&](double seconds) {
        r.s.run([&] {
            const std::string v = r.s.scene.value();
            const auto n = static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](char c) { return kMarks.find(c) != std::string::npos; }));
            while (shown.size() < std::min(n, pressed.size())) shown.push_back(MainClock::shared()->now());
            return false;
        }, seconds);
    };
    r.wait(real(0, 1.2));
    const int n = pick(1, 10);
    const bool burst = pick(0, 2) == 0;
    for (int i = 0; i < n; ++i) {
        if (i > 0) watch(burst ? 0.03 : real(0.08, 0.25));
        chars += kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))];
        pressed.push_back(MainClock::shared()->now());
        theirs::press(r, static_cast<char16_t>(chars.back()));
        ++t.typed;
    }
    watch(3);
    r.typed();
    watch(1);
    for (std::size_t i = 0; i < shown.size(); ++i) t.shown.push_back(shown[i] - pressed[i]);

    const std::string have = r.s.scene.value();
    const auto log = r.s.log();
    const bool named = std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("tidy dropped: ") || l.starts_with("edit stopped: ") || l.starts_with("clean-up stopped: ");
    });
    t.named += named;
    const std::string end = chars + after;
    const bool framed = have.size() >= before.size() + end.size() && have.starts_with(before) && have.ends_with(end);
    const std::string w = framed ? have.substr(before.size(), have.size() - before.size() - end.size()) : "";
    const bool theirsApart = framed && std::none_of(w.begin(), w.end(), [](char c) { return kMarks.find(c) != std::string::npos; });
    t.landed += theirsApart && w == tidied;
    const bool right = theirsApart && (w == tidied || (named && partWay(words, tidied, w)));
    if (!right) {
        ++t.fieldsWrong;
        // Against the nearer of the two ends the field may come to.
        int lost = static_cast<int>(chars.size());
        for (const auto& ours : {tidied, words}) {
            const std::string want = before + ours + end;
            const auto kept = keptOf(want, have);
            int missing = 0;
            for (std::size_t i = 0; i < want.size(); ++i)
                if (!kept[i] && kMarks.find(want[i]) != std::string::npos) ++missing;
            lost = std::min(lost, missing);
        }
        t.elsewhere += lost;
        if (std::getenv("ZOV_PROBE_SHOW")) {
            std::fprintf(stderr, "want %s\nhave %s\n", json(before + tidied + end).dump().c_str(), json(have).dump().c_str());
            for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
        }
        return;
    }
    const auto sel = r.selection();
    if (!sel || *sel != platform::desktop::Range{utf16(have) - utf16(after), 0}) ++t.caretsWrong;
}

struct HeldTally : TidyTally {
    int oursAway = 0;  // characters of ours in the other field or application
    std::array<double, 5> slowest{};  // the longest key to shown, by what came after the keys
    void add(const HeldTally& t) {
        TidyTally::add(t);
        oursAway += t.oursAway;
        for (std::size_t i = 0; i < slowest.size(); ++i) slowest[i] = std::max(slowest[i], t.slowest[i]);
    }
    void print(const std::string& label) {
        TidyTally::print(label);
        std::fprintf(stderr, "%s: characters of ours in the other field or application %d\n", label.c_str(), oursAway);
        std::fprintf(stderr,
                     "%s: key to shown max, after a click into another application %.0f ms, another program focusing the "
                     "other field %.0f, a click into their text %.0f, the field stalling %.0f, another program writing %.0f\n",
                     label.c_str(), slowest[0] * 1000, slowest[1] * 1000, slowest[2] * 1000, slowest[3] * 1000, slowest[4] * 1000);
    }
};

// As the tidy probe, and after 1-4 of their characters one of: a click into
// another application, another program focusing the other field, a click
// into the user's text after their 5 (each followed by 1-3 of QZX there;
// the other program acts once no key is on its way),
// the field stalling (its keys then 1-2 s late; 1-3 more of their
// characters), another program writing 99 at the field's start (1-3 more).
// Every character of theirs must land where it was typed: the first ones
// right behind the dictated words, in their field.
void heldTry(std::mt19937& rng, double lag, HeldTally& t, bool field_offers_ranges) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::array<std::string, 3>> sentences = {
        {"hello there good p", "hello there good people and more words", "Hello there, good people and more words."},
        {"we havan met every", "we havan met everybody here", "We haven met everybody here."},
        {"the kettle is on the st", "the kettle is on the stove and the tea is ready",
         "The kettle is on the stove, and the tea is ready."},
        {"yes that works for m", "yes that works for me thanks", "Yes, that works for me, thanks."},
    };
    const std::string before = "Note: 12 34 ", after = "\n56 78";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    auto& d = *r.s.scene.desktop;
    const auto& [partial, words, tidied] = sentences[static_cast<std::size_t>(pick(0, static_cast<int>(sentences.size()) - 1))];
    if (!r.anchored() || !r.sayAndType(partial, false) || !r.sayAndType(words, true)) {
        ++t.unfinished;
        return;
    }
    r.s.session->toggle(true);
    r.wait(real(0.2, 1.0));
    if (!answerTidy(r.s, 0, tidied) || !r.run([] { return true; })) {
        ++t.unfinished;
        return;
    }
    std::string chars, there;
    std::vector<double> pressed, shown;
    auto watch = [&](double seconds) {
        r.s.run([&] {
            const std::string v = r.s.scene.value();
            const auto n = static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](char c) { return kMarks.find(c) != std::string::npos; }));
            while (shown.size() < std::min(n, pressed.size())) shown.push_back(MainClock::shared()->now());
            return false;
        }, seconds);
    };
    auto typeMarks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            watch(real(0.03, 0.15));
            chars += kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))];
            pressed.push_back(MainClock::shared()->now());
            theirs::press(r, static_cast<char16_t>(chars.back()));
            ++t.typed;
        }
    };
    r.wait(real(0, 0.3));
    typeMarks(pick(1, 4));
    watch(real(0, 0.1));
    const int scene = pick(0, 4);
    std::string prefix = before, tail = after, otherWant = "elsewhere", pageWant;
    switch (scene) {
        case 0: d.userClick({120, 60}, [&d] { d.setFrontmost(9); }); break;
        case 1:
            // Between keys on their way (one would land there: a key sent can't be recalled).
            r.run([] { return Scene::keysApplied(); });
            d.setAttribute(d.element("other"), "AXFocused", desk::Value(true));
            break;
        case 2: theirs::clickAt(r, theirs::after("\n5")); break;
        case 3: r.s.scene.lateKeys(1.0, 1.0, static_cast<std::uint32_t>(pick(1, 1000))); break;
        default: tidying::writeAtStart(r, "99"); prefix = "99" + before;
    }
    if (scene <= 2) {
        const int n = pick(1, 3);
        for (int i = 0; i < n; ++i) {
            watch(real(0.03, 0.15));
            there += "QZX"[pick(0, 2)];
            theirs::press(r, static_cast<char16_t>(there.back()));
            ++t.typed;
        }
        if (scene == 0) pageWant = there;
        else if (scene == 1) otherWant += there;
        else tail = "\n5" + there + "6 78";
    } else {
        typeMarks(pick(1, 3));
    }
    watch(5);
    r.typed();
    watch(1);
    for (std::size_t i = 0; i < shown.size(); ++i) t.shown.push_back(shown[i] - pressed[i]);
    for (std::size_t i = 0; i < shown.size(); ++i)
        t.slowest[static_cast<std::size_t>(scene)] = std::max(t.slowest[static_cast<std::size_t>(scene)], shown[i] - pressed[i]);

    const std::string have = r.s.scene.value(), other = r.s.scene.value("other"), page = r.s.scene.value("page");
    const auto log = r.s.log();
    const bool named = std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("tidy dropped: ") || l.starts_with("edit stopped: ") || l.starts_with("clean-up stopped: ");
    });
    t.named += named;
    // What went to the other field and application: theirs meant for there, nothing else.
    auto away = [&](const std::string& got, const std::string& want) {
        const auto kept = keptOf(got, want);
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!kept[i]) (kMarks.find(got[i]) != std::string::npos || std::string("QZX").find(got[i]) != std::string::npos ? t.elsewhere : t.oursAway) += 1;
        // And theirs meant for there that did not get there.
        const auto came = keptOf(want, got);
        t.elsewhere += static_cast<int>(std::count(came.begin(), came.end(), false));
    };
    away(other, otherWant);
    away(page, pageWant);
    const std::string end = chars + tail;
    const bool framed = have.size() >= prefix.size() + end.size() && have.starts_with(prefix) && have.ends_with(end);
    const std::string w = framed ? have.substr(prefix.size(), have.size() - prefix.size() - end.size()) : "";
    const bool theirsApart = framed && std::none_of(w.begin(), w.end(), [](char c) { return kMarks.find(c) != std::string::npos; });
    t.landed += theirsApart && w == tidied;
    const bool right = theirsApart && (w == tidied || (named && partWay(words, tidied, w)));
    if (!right) {
        ++t.fieldsWrong;
        int lost = static_cast<int>(chars.size() + (scene == 2 ? there.size() : 0));
        for (const auto& ours : {tidied, words}) {
            const std::string want = prefix + ours + end;
            const auto kept = keptOf(want, have);
            int missing = 0;
            for (std::size_t i = 0; i < want.size(); ++i)
                if (!kept[i] && (kMarks.find(want[i]) != std::string::npos || std::string("QZX").find(want[i]) != std::string::npos)) ++missing;
            lost = std::min(lost, missing);
        }
        t.elsewhere += lost;
        if (std::getenv("ZOV_PROBE_SHOW")) {
            std::fprintf(stderr, "scene %d\nwant %s\nhave %s | %s | %s\n", scene, json(prefix + tidied + end).dump().c_str(),
                         json(have).dump().c_str(), other.c_str(), page.c_str());
            for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
        }
    }
}

// ZOV_PROBE_TRIES tries of `one` per lag (default 140) at 0, 16, 30, 60,
// 90 and 120 ms, from ZOV_PROBE_SEED; ZOV_PROBE_PLAIN_FIELD=1 uses a field
// that takes text only at its caret. A line a lag, then one for all.
template <class T>
void sweep(void (*one)(std::mt19937&, double, T&, bool)) {
    const int tries = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_TRIES", 140));
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool ranges = !plain || !*plain;
    T all;
    for (const double lag : {0.0, 0.016, 0.03, 0.06, 0.09, 0.12}) {
        T t;
        for (int i = 0; i < tries; ++i) one(rng, lag, t, ranges);
        all.add(t);
        t.print(lateBy(lag));
    }
    all.print("all");
}

// The user types at their caret, the end of the dictated words, without a
// click: (a) 0-0.3 s after a final that revises the words typed, 1-5 of
// their characters; (b) in plain dictation, each partial followed by one of
// their characters one time in six. What was said must stand whole (their
// characters taken out, case, punctuation and spacing aside), theirs in the
// order typed (a character of theirs may stand for a space); words that
// wait are counted.
std::string said(const std::string& s) {
    std::string out;
    bool space = false;
    for (const char c : s) {
        if (c == ',' || c == '.' || c == '?' || c == '!') continue;
        if (c == ' ' || c == '\n' || kMarks.find(c) != std::string::npos) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}
std::string marksOf(const std::string& s) {
    std::string out;
    for (const char c : s)
        if (kMarks.find(c) != std::string::npos) out += c;
    return out;
}
int waitsIn(const std::vector<std::string>& log) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("typing waits"); }));
}

void revisionTry(std::mt19937& rng, double lag, Tally& t, bool field_offers_ranges) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::pair<std::string, std::string>> sentences = {
        {"we havan met every", "we haven met you"},
        {"the kettle is on the st", "the kettle is on the stove"},
        {"see you their at the", "see you there at noon"},
        {"please sent the", "please send them the report"},
    };
    const std::string before = "Note: 12 34 ", after = "\n56 78";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    const auto& [partial, words] = sentences[static_cast<std::size_t>(pick(0, static_cast<int>(sentences.size()) - 1))];
    if (!r.anchored() || !r.sayAndType(partial, false) || !r.say(words, true)) {
        ++t.unfinished;
        return;
    }
    r.wait(real(0, 0.3));
    std::string chars;
    for (int i = pick(1, 5); i > 0; --i) {
        chars += kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))];
        theirs::press(r, static_cast<char16_t>(chars.back()));
        ++t.typed;
        r.wait(real(0.03, 0.2));
    }
    r.wait(2);
    r.typed();
    r.wait(1);
    const std::string have = r.s.scene.value(), want = before + words + chars + after;
    const auto log = r.s.log();
    t.waits += waitsIn(log);
    if (have != want) {
        ++t.fieldsWrong;
        if (std::getenv("ZOV_PROBE_SHOW")) {
            std::fprintf(stderr, "want %s\nhave %s\n", json(want).dump().c_str(), json(have).dump().c_str());
            for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
        }
    }
}

struct ClickTally : Tally {
    int whole = 0, rested = 0, unnamed = 0;  // fields right; the rest waiting, named; wrong with no line naming it
    void add(const ClickTally& t) {
        Tally::add(t);
        whole += t.whole, rested += t.rested, unnamed += t.unnamed;
    }
    void print(const std::string& label) const {
        std::fprintf(stderr,
                     "%s: tries %d, unfinished %d, user's characters %d, landed elsewhere %d, fields whole %d, rest waiting named %d, "
                     "fields wrong %d, of them unnamed %d, carets wrong %d\n",
                     label.c_str(), tries, unfinished, typed, elsewhere, whole, rested, fieldsWrong, unnamed, caretsWrong);
    }
};

// "Note: 12 34 |\n56 78": a partial typed, then a long final; 0.1-1.5 s
// after it, the user clicks into the dictated words shown (never at either
// end), one time in four presses Backspace there, and types 0-4 characters.
// The utterance must stand whole at its place with their change at the
// click, or its rest wait, named in the log.
void clickTry(std::mt19937& rng, double lag, ClickTally& t, bool field_offers_ranges) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::pair<std::string, std::string>> sentences = {
        {"hello there good p", "hello there good people and more words for the library at noon"},
        {"please in there", "please in there library noon please on answer is the is after"},
        {"the kettle is on the st", "the kettle is on the stove and the tea is ready for everybody here"},
        {"see you ther", "see you there at the station tomorrow morning before the train leaves"},
        {"we havan met every", "we haven met everybody here yet but we will soon"},
    };
    const std::string before = "Note: 12 34 ", after = "\n56 78";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    const auto& [partial, words] = sentences[static_cast<std::size_t>(pick(0, static_cast<int>(sentences.size()) - 1))];
    if (!r.anchored() || !r.sayAndType(partial, false) || !r.say(words, true)) {
        ++t.unfinished;
        return;
    }
    r.wait(real(0.1, 1.5));
    // Where in our words the click lands, as a share of what shows of them then.
    const double share = real(0, 1);
    auto at = std::make_shared<std::int64_t>(-1);
    r.s.scene.desktop->userClick({120, 60}, [&r, at, share, before, after, words] {
        const std::string v = r.s.scene.value();
        if (!v.starts_with(before) || !v.ends_with(after)) return;
        const std::string shown = v.substr(before.size(), v.size() - before.size() - after.size());
        if (shown.size() < 2 || !words.starts_with(shown)) return;
        *at = 1 + static_cast<std::int64_t>(share * static_cast<double>(shown.size() - 2));
        r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXSelectedTextRange",
                                        platform::desktop::Range{static_cast<std::int64_t>(before.size()) + *at, 0});
    });
    std::string chars;
    const int n = pick(0, 4);
    const bool burst = pick(0, 2) == 0, back = pick(0, 3) == 0;
    r.wait(real(0.03, 0.3));
    // One time in four a Backspace first, taking the character of ours before the click.
    if (back) {
        r.s.scene.desktop->userKey(kBackspace);
        r.wait(burst ? 0.03 : real(0.08, 0.25));
    }
    for (int i = 0; i < n; ++i) {
        chars += kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))];
        theirs::press(r, static_cast<char16_t>(chars.back()));
        ++t.typed;
        r.wait(burst ? 0.03 : real(0.08, 0.25));
    }
    r.wait(2);
    r.typed();
    r.wait(1);
    if (*at < 0) {
        ++t.unfinished;
        return;
    }
    const auto j = static_cast<std::size_t>(*at);
    const std::string head = before + words.substr(0, back ? j - 1 : j) + chars;
    const std::string have = r.s.scene.value(), want = head + words.substr(j) + after;
    const auto log = r.s.log();
    const bool named = std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("typing waits") || l.starts_with("words never typed") || l.starts_with("keys of ours landed");
    });
    if (have == want) {
        ++t.whole;
        const auto sel = r.selection();
        if (!sel || *sel != platform::desktop::Range{utf16(head), 0}) ++t.caretsWrong;
        return;
    }
    // The rest waiting: the words up to some point, theirs at the click.
    bool rest = false;
    for (std::size_t m = j; m < words.size() && !rest; ++m)
        rest = have == head + words.substr(j, m - j) + after;
    if (rest && named) {
        ++t.rested;
        return;
    }
    ++t.fieldsWrong;
    t.unnamed += !named;
    const auto kept = keptOf(want, have);
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!kept[i] && kMarks.find(want[i]) != std::string::npos) ++t.elsewhere;
    if (std::getenv("ZOV_PROBE_SHOW")) {
        std::fprintf(stderr, "want %s\nhave %s\n", json(want).dump().c_str(), json(have).dump().c_str());
        for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

// "Note: 12 34 |\n56 78": a partial typed, then a final that revises it;
// from 50 ms before the final to 0.3 s after it the field stalls (every key
// 1.5-2.5 s late from then on), and 0-0.3 s after the final the user types
// 2-4 characters at our end, 0.03-0.3 s apart. Theirs must stand in the
// order typed after the whole utterance, or after what of it went in with
// the rest waiting, named in the log.
void stallTry(std::mt19937& rng, double lag, ClickTally& t, bool field_offers_ranges) {
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const std::string before = "Note: 12 34 ", after = "\n56 78", partial = "please sent the", words = "please send them the report";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    const double stallAt = real(-0.05, 0.3), first = real(0, 0.3);
    std::vector<double> keysAt{first};
    for (int n = std::uniform_int_distribution<int>(2, 4)(rng); static_cast<int>(keysAt.size()) < n;) keysAt.push_back(keysAt.back() + real(0.03, 0.3));
    if (!r.anchored() || !r.sayAndType(partial, false)) {
        ++t.unfinished;
        return;
    }
    if (stallAt < 0) {
        r.s.scene.lateKeys(1.5, 1.0);
        r.wait(-stallAt);
    }
    if (!r.say(words, true)) {
        ++t.unfinished;
        return;
    }
    double now = 0;
    bool stalled = stallAt < 0;
    std::string chars;
    for (const double at : keysAt) {
        if (!stalled && stallAt < at) {
            r.wait(stallAt - now);
            now = stallAt;
            r.s.scene.lateKeys(1.5, 1.0);
            stalled = true;
        }
        r.wait(at - now);
        now = at;
        chars += kMarks[chars.size()];
        theirs::press(r, static_cast<char16_t>(chars.back()));
        ++t.typed;
    }
    if (!stalled) {
        r.wait(stallAt - now);
        r.s.scene.lateKeys(1.5, 1.0);
    }
    const std::string want = before + words + chars + after;
    r.s.run([&] { return CaretScene::typed() && DictationInsert::theirKeysHeld() == 0 && r.s.scene.value() == want; }, 30);
    r.s.run([&] { return CaretScene::typed() && DictationInsert::theirKeysHeld() == 0; }, 30);
    const std::string have = r.s.scene.value();
    const auto log = r.s.log();
    t.waits += waitsIn(log);
    if (have == want) {
        ++t.whole;
        return;
    }
    const bool named = std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("typing waits") || l.starts_with("words never typed");
    });
    const std::string end = chars + after;
    const bool theirsKept = have.starts_with(before) && have.ends_with(end) &&
                            words.starts_with(have.substr(before.size(), have.size() - before.size() - end.size()));
    if (theirsKept && named) {
        ++t.rested;
        return;
    }
    ++t.fieldsWrong;
    t.unnamed += !named;
    if (std::getenv("ZOV_PROBE_SHOW")) {
        std::fprintf(stderr, "want %s\nhave %s\n", json(want).dump().c_str(), json(have).dump().c_str());
        for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

}  // namespace probe

// scripts/dictation-probes runs these with the counts it is given.
TEST(Probe, DISABLED_TheirKeysDuringATidyLandAtTheirCaret) { probe::sweep(probe::tidyTry); }

TEST(Probe, DISABLED_TheUsersCharactersLandWhereTheyPutTheCaret) { probe::sweep(probe::userTry); }

TEST(Probe, DISABLED_TheirKeysHeldGoOnWhereTheyWerePressed) { probe::sweep(probe::heldTry); }

TEST(Probe, DISABLED_TheirKeysAtOurEndAfterARevisingFinal) { probe::sweep(probe::revisionTry); }

TEST(Probe, DISABLED_AClickIntoOurWordsAfterAFinal) { probe::sweep(probe::clickTry); }

TEST(Probe, DISABLED_AStallAroundTheirKeysAtOurEnd) { probe::sweep(probe::stallTry); }

// Plain dictation with a user who types now and then at their caret, the
// end of the dictated words (or moves it away and back with Left and Right,
// or selects all, copies and presses Right): ZOV_PROBE_UTTERANCES utterances
// (default 160) at each of 0, 20, 60 and 120 ms, four a run; words that
// wait, and runs whose field does not hold what was said with their
// characters in order.
TEST(Probe, DISABLED_PlainDictationWithTheirKeysNowAndThen) {
    const int utterances = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_UTTERANCES", 160));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    // ZOV_PROBE_CARET_KEYS=1: Left, then Right a moment later, instead of a
    // character; 2: Command-A, Command-C, then Right.
    const int caretKeys = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_CARET_KEYS", 0));
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    static const std::vector<std::string> sayings = {
        "salt and pepper orchid cedar and moss", "we have not met everybody here yet", "the kettle is on the stove",
        "see you there at the station tomorrow", "please send them the report before lunch", "thanks for the tea and the cake",
        "i will call you back in ten minutes", "the meeting moved to thursday afternoon"};
    for (const double lag : {0.0, 0.02, 0.06, 0.12}) {
        int runs = 0, wrong = 0, waits = 0, unfinished = 0, typed = 0;
        for (int u = 0; u < utterances; u += 4) {
            ++runs;
            OwnTextRun r("Note: ", "", false, lag, plainField ? json{{"ranges", false}} : json::object());
            if (!r.anchored()) {
                ++unfinished;
                continue;
            }
            std::string all = "Note:", chars;
            for (int k = 0; k < 4; ++k) {
                const std::string& words = sayings[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 7)(rng))];
                std::size_t from = 0;
                for (;;) {
                    const auto sp = words.find(' ', from);
                    if (sp == std::string::npos) break;
                    r.say(words.substr(0, sp), false);
                    from = sp + 1;
                    r.wait(std::uniform_real_distribution<double>(0.05, 0.2)(rng));
                    if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) {
                        if (caretKeys == 1) {
                            r.s.scene.desktop->userKey(kLeftArrow);
                            r.wait(std::uniform_real_distribution<double>(0.02, 0.3)(rng));
                            r.s.scene.desktop->userKey(kRightArrow);
                        } else if (caretKeys == 2) {
                            r.s.scene.desktop->userKey(kLetterA, platform::desktop::kFlagCommand);
                            r.wait(std::uniform_real_distribution<double>(0.02, 0.15)(rng));
                            r.s.scene.desktop->userKey(8, platform::desktop::kFlagCommand);
                            r.wait(std::uniform_real_distribution<double>(0.02, 0.3)(rng));
                            r.s.scene.desktop->userKey(kRightArrow);
                        } else {
                            chars += probe::kMarks[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 8)(rng))];
                            theirs::press(r, static_cast<char16_t>(chars.back()));
                            ++typed;
                        }
                    }
                    r.wait(std::uniform_real_distribution<double>(0.05, 0.15)(rng));
                }
                if (!r.say(words, true)) ++unfinished;
                all += " " + words;
                r.wait(0.6);
            }
            r.wait(2);
            // A field slow to show keys takes them one at a time: they may
            // still be going in after the last final.
            r.s.run([] { return CaretScene::typed(); }, 60);
            r.wait(1);
            const std::string have = r.s.scene.value();
            waits += probe::waitsIn(r.s.log());
            if (probe::said(have) != probe::said(all) || probe::marksOf(have) != chars) {
                ++wrong;
                if (std::getenv("ZOV_PROBE_SHOW")) {
                    std::fprintf(stderr, "want %s\nhave %s\n", json(all).dump().c_str(), json(have).dump().c_str());
                    for (const auto& line : r.s.log()) std::fprintf(stderr, "  %s\n", line.c_str());
                }
            }
        }
        std::fprintf(stderr, "%s: runs %d, unfinished %d, user's characters %d, words waited %d, runs wrong %d\n", lateBy(lag).c_str(),
                     runs, unfinished, typed, waits, wrong);
    }
}

// Plain dictation, nobody interrupting: ZOV_PROBE_UTTERANCES utterances
// (default 160) at each of 0, 20, 60 and 120 ms, each growing word by word
// and then final; holds, waits and our moves of the caret counted, and the
// time from each final to its last key shown. ZOV_PROBE_PLAIN_FIELD=1 uses a
// field that takes text only at its caret.
TEST(Probe, DISABLED_PlainDictationHoldsNothingAndFinishesAsFast) {
    const int utterances = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_UTTERANCES", 160));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    static const std::vector<std::string> said = {
        "hello there good people and more words", "we have not met everybody here yet", "the kettle is on the stove",
        "see you there at the station tomorrow", "please send them the report before lunch", "thanks for the tea and the cake",
        "i will call you back in ten minutes", "the meeting moved to thursday afternoon"};
    for (const double lag : {0.0, 0.02, 0.06, 0.12}) {
        std::vector<double> times;
        int holds = 0, unfinished = 0, caretMoves = 0;
        for (int u = 0; u < utterances; u += 4) {
            OwnTextRun r("Note: ", "", false, lag, plainField ? json{{"ranges", false}} : json::object());
            if (!r.anchored()) {
                unfinished += 4;
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                const std::string& words = said[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 7)(rng))];
                std::string partial;
                std::size_t from = 0;
                for (;;) {
                    const auto sp = words.find(' ', from);
                    if (sp == std::string::npos) break;
                    partial = words.substr(0, sp);
                    from = sp + 1;
                    r.say(partial, false);
                    r.wait(std::uniform_real_distribution<double>(0.1, 0.3)(rng));
                }
                const double t0 = MainClock::shared()->now();
                if (!r.say(words, true) || !r.typed()) {
                    ++unfinished;
                    continue;
                }
                times.push_back(MainClock::shared()->now() - t0);
                r.wait(0.6);
            }
            for (const auto& l : r.s.log())
                if (l.starts_with("typing held") || l.starts_with("typing waits") || l.starts_with("typing goes on") ||
                    l.starts_with("the dictated words go on"))
                    ++holds;
            // The caret set by us, or moved by our arrow keys.
            for (const auto& e : r.s.scene.desktop->eventLog())
                if ((e["type"] == "set" && e["attribute"] == "AXSelectedTextRange") ||
                    (e["type"] == "key_event" && e["down"] == true && (e["code"] == 123 || e["code"] == 124)))
                    ++caretMoves;
        }
        std::sort(times.begin(), times.end());
        const double median = times.empty() ? 0 : times[times.size() / 2];
        std::fprintf(stderr, "%s: utterances %zu, unfinished %d, holds or waits %d, caret moves %d, final to last key median %.0f ms, max %.0f ms\n",
                     lateBy(lag).c_str(), times.size(), unfinished, holds, caretMoves, median * 1000, times.empty() ? 0 : times.back() * 1000);
    }
}

// Words of `want` fewer times in `have` than in `want` (lost) or more
// (doubled), case, punctuation and spacing aside (a separator that went
// elsewhere joins two words that both stand).
std::vector<std::string> wordsAmiss(const std::string& want, const std::string& have) {
    auto letters = [](const std::string& s) {
        std::string out = probe::said(s);
        std::erase(out, ' ');
        return out;
    };
    auto times = [](const std::string& in, const std::string& w) {
        int n = 0;
        for (std::size_t at = in.find(w); at != std::string::npos; at = in.find(w, at + 1)) ++n;
        return n;
    };
    const std::string w = letters(want), h = letters(have), t = probe::said(want) + " ";
    std::vector<std::string> amiss;
    std::size_t from = 0;
    for (std::size_t sp; (sp = t.find(' ', from)) != std::string::npos; from = sp + 1) {
        const std::string word = t.substr(from, sp - from);
        if (!word.empty() && times(w, word) != times(h, word) && std::find(amiss.begin(), amiss.end(), word) == amiss.end())
            amiss.push_back(word);
    }
    return amiss;
}
// A log line that names words of ours that did not go in as said: the word
// among the words it quotes, or their first being the rest of it.
bool namedIn(const std::vector<std::string>& log, const std::string& word) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        const bool naming = l.starts_with("typing waits") || l.starts_with("typing still waits") || l.starts_with("typing held") ||
                            l.starts_with("words never typed") || l.starts_with("left undone");
        const auto open = l.find('"'), close = open == std::string::npos ? open : l.find('"', open + 1);
        if (!naming || close == std::string::npos) return false;
        if (l.starts_with("left undone")) return (" " + probe::said(l) + " ").find(" " + word + " ") != std::string::npos;
        const std::string quoted = " " + probe::said(l.substr(open + 1, close - open - 1)) + " ";
        const std::string first = quoted.substr(1, quoted.find(' ', 1) - 1);
        return quoted.find(" " + word + " ") != std::string::npos || (!first.empty() && word.ends_with(first));
    });
}

// The letters missing from the field, and none extra, are among those a log
// line names as keys of ours that landed outside the dictated words.
bool lettersNamedElsewhere(const std::vector<std::string>& log, const std::string& want, const std::string& have) {
    // Letters only: the user's digits and marks are theirs.
    auto letters = [](const std::string& s) {
        std::string out = probe::said(s);
        std::erase_if(out, [](char c) { return !std::isalpha(static_cast<unsigned char>(c)); });
        std::sort(out.begin(), out.end());
        return out;
    };
    std::string named;
    const std::string line = "keys of ours landed outside the dictated words: \"";
    for (const auto& l : log)
        if (l.starts_with(line)) named += l.substr(line.size(), l.find('"', line.size()) - line.size());
    const std::string w = letters(want), h = letters(have), n = letters(named);
    std::string missing, extra;
    std::set_difference(w.begin(), w.end(), h.begin(), h.end(), std::back_inserter(missing));
    std::set_difference(h.begin(), h.end(), w.begin(), w.end(), std::back_inserter(extra));
    return !named.empty() && extra.empty() && std::includes(n.begin(), n.end(), missing.begin(), missing.end());
}

// Plain dictation whose last partial ends in a word the final revises
// ("... bravo" then "... indigo"), the user typing at their caret, the end
// of the dictated words, now and then between partials: ZOV_PROBE_UTTERANCES
// runs (default 80) at each of 0, 16, 60 and 120 ms; runs whose field lacks
// or doubles a word of the final, and of those, runs where no log line names it.
TEST(Probe, DISABLED_ARevisedLastWordWithTheirKeysDuringThePartials) {
    const int runs = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_UTTERANCES", 80));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    static const std::vector<std::string> sayings = {"put the kettle", "salt and pepper orchid", "we have not met everybody",
                                                     "see you there at the station", "thanks for the tea"};
    for (const double lag : {0.0, 0.016, 0.06, 0.12}) {
        int wrong = 0, silent = 0, typed = 0;
        for (int u = 0; u < runs; ++u) {
            OwnTextRun r("Note: ", "", false, lag, plainField ? json{{"ranges", false}} : json::object());
            if (!r.anchored()) continue;
            const std::string base = sayings[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 4)(rng))];
            const std::string heard = base + " bravo", words = base + " indigo";
            std::string chars;
            std::size_t from = 0;
            for (bool last = false; !last;) {
                auto sp = heard.find(' ', from);
                last = sp == std::string::npos;
                r.say(last ? heard : heard.substr(0, sp), false);
                from = sp + 1;
                r.wait(std::uniform_real_distribution<double>(0.02, 0.15)(rng));
                if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
                    chars += probe::kMarks[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 8)(rng))];
                    theirs::press(r, static_cast<char16_t>(chars.back()));
                    ++typed;
                }
                r.wait(std::uniform_real_distribution<double>(0.02, 0.15)(rng));
            }
            r.say(words, true);
            r.wait(2);
            r.typed();
            r.wait(1);
            const std::string have = r.s.scene.value(), want = "Note: " + words;
            const auto amiss = wordsAmiss(want, have);
            const bool right = amiss.empty() && probe::marksOf(have) == chars;
            // Every run's field, to compare two builds run by run.
            if (std::getenv("ZOV_PROBE_EACH")) {
                std::fprintf(stderr, "run %s #%d %s %s\n", lateBy(lag).c_str(), u, right ? "right" : "wrong", json(have).dump().c_str());
                if (!right)
                    for (const auto& line : r.s.log()) std::fprintf(stderr, "    %s\n", line.c_str());
            }
            if (right) continue;
            ++wrong;
            const auto log = r.s.log();
            const bool named = std::all_of(amiss.begin(), amiss.end(), [&](const std::string& w) { return namedIn(log, w); }) ||
                               lettersNamedElsewhere(log, want, have);
            if (!named) ++silent;
            if (std::getenv("ZOV_PROBE_SHOW") && !named) {
                std::fprintf(stderr, "want %s\nhave %s (user's %s)\n", json(want).dump().c_str(), json(have).dump().c_str(), chars.c_str());
                for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
            }
        }
        std::fprintf(stderr, "%s: runs %d, user's characters %d, runs wrong %d, words lost or doubled unnamed %d\n", lateBy(lag).c_str(), runs,
                     typed, wrong, silent);
    }
}

// An utterance's final whose keys are still going in (extending or revising
// what was typed), and 1-3 interruptions 0-0.3 s apart: another field of the
// window or another application in front for a while, the user deleting a
// character of their own text with a click and a backspace, another program
// writing at the field's start; while its partials are typed, or after its
// final, and the dictation stopped. ZOV_PROBE_TRIES runs (default 60) at each of
// 0, 16, 60 and 120 ms: runs whose field lacks or doubles a word of the
// final, and of those, runs where no log line names it (keys on their way
// that landed in the other field or application excuse the word they began).
TEST(Probe, DISABLED_InterruptionsWhileAnUtteranceIsTyped) {
    const int tries = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_TRIES", 60));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::pair<std::string, std::string>> sentences = {
        {"hello there good p", "hello there good people and more words"},
        {"we havan met every", "we haven met everybody here"},
        {"the kettle is on the st", "the kettle is on the stove and the tea is ready"},
        {"please sent the", "please send them the report before lunch"},
    };
    const std::string before = "Note: 12 34 ", after = "\n56 78";
    // How long another program keeps the focus at most (seconds; ZOV_PROBE_AWAY).
    const char* awayFor = std::getenv("ZOV_PROBE_AWAY");
    const double awayMost = awayFor && *awayFor ? std::atof(awayFor) : 0.4;
    for (const double lag : {0.0, 0.016, 0.06, 0.12}) {
        int runs = 0, unfinished = 0, wrong = 0, silent = 0;
        // Our characters that landed where another program had moved the
        // focus: the most at one move, moves that took more than one, all of
        // them, and of those the ones no log line of their run names.
        int mostAway = 0, movesOverOne = 0, away = 0, awayUnnamed = 0;
        for (int i = 0; i < tries; ++i) {
            ++runs;
            OwnTextRun r(before, after, false, lag, plainField ? json{{"ranges", false}} : json::object());
            auto& d = *r.s.scene.desktop;
            const auto& [partial, words] = sentences[static_cast<std::size_t>(pick(0, 3))];
            std::string acts;
            int wrote = 0;  // another program's writes at the field's start
            int runAway = 0;
            auto elsewhere = [&] { return utf16(r.s.scene.value("other")) + utf16(r.s.scene.value("page")); };
            auto landedAway = [&](std::int64_t was) {
                const int n = static_cast<int>(elsewhere() - was);
                mostAway = std::max(mostAway, n);
                movesOverOne += n > 1 ? 1 : 0;
                runAway += n;
            };
            auto interrupt = [&] {
                switch (pick(0, 3)) {
                    case 0: {
                        acts += "other field; ";
                        const auto was = elsewhere();
                        d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
                        r.wait(real(0.05, awayMost));
                        landedAway(was);
                        d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
                        break;
                    }
                    case 1: {
                        acts += "other application; ";
                        const auto was = elsewhere();
                        d.setFrontmost(9);
                        r.wait(real(0.05, awayMost));
                        landedAway(was);
                        d.setFrontmost(7);
                        break;
                    }
                    case 2: {  // a click after their 7, then a backspace
                        acts += "user deletes; ";
                        interrupted::clickPutting(r, [](const std::string& v) { return utf16(v.substr(0, v.rfind('7') + 1)); });
                        r.wait(real(0.02, 0.1));
                        d.userKey(kBackspace);
                        break;
                    }
                    case 3:
                        acts += "another program writes; ";
                        ++wrote;
                        tidying::writeAtStart(r, "Re: ");
                        break;
                }
            };
            if (!r.anchored()) {
                ++unfinished;
                continue;
            }
            if (pick(0, 1) == 0) {
                // While the partials are typed, word by word, then the final.
                acts += "during the partials: ";
                const std::string heard = partial + " ";
                for (std::size_t sp = heard.find(' '); sp != std::string::npos; sp = heard.find(' ', sp + 1)) {
                    r.say(heard.substr(0, sp), false);
                    r.wait(real(0.02, 0.2));
                    if (pick(0, 2) == 0) interrupt();
                }
                r.s.speech->analyzer->result(words, true);
            } else {
                if (!r.sayAndType(partial, false)) {
                    ++unfinished;
                    continue;
                }
                r.s.speech->analyzer->result(words, true);
                r.wait(real(0, 0.15));
                for (int n = pick(1, 3); n > 0; --n) {
                    interrupt();
                    r.wait(real(0, 0.3));
                }
            }
            r.wait(2);
            r.typed();
            // The dictation stops: what still waits is named then.
            r.s.session->toggle(true);
            r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); });
            r.wait(1);
            if (runAway > 0) {
                away += runAway;
                int named = 0;
                const std::string line = "keys of ours landed outside the dictated words: \"";
                for (const auto& l : r.s.log())
                    if (l.starts_with(line))
                        named += static_cast<int>(text::graphemeCount(l.substr(line.size(), l.find('"', line.size()) - line.size())));
                awayUnnamed += std::max(0, runAway - named);
                if (std::getenv("ZOV_PROBE_SHOW") && (named < runAway || runAway > 4)) {
                    std::fprintf(stderr, "acts %s\naway %d, named %d: %s | %s\n", acts.c_str(), runAway, named,
                                 r.s.scene.value("other").c_str(), r.s.scene.value("page").c_str());
                    for (const auto& l : r.s.log()) std::fprintf(stderr, "  %s\n", l.c_str());
                }
            }
            std::string other = r.s.scene.value("other");
            if (other.starts_with("elsewhere")) other.erase(0, 9);
            const std::string have = r.s.scene.value(), sent = probe::said(other + " " + r.s.scene.value("page"));
            // (Words the session took to the other field, following the user, count there.)
            const auto amiss = wordsAmiss(before + words, have + "\n" + other + "\n" + r.s.scene.value("page"));
            if (amiss.empty()) continue;
            ++wrong;
            const auto log = r.s.log();
            std::string theirs;
            for (int k = 0; k < wrote; ++k) theirs += "Re: ";
            const bool named = lettersNamedElsewhere(log, theirs + before + words + after, have) || std::all_of(amiss.begin(), amiss.end(), [&](const std::string& w) {
                if (namedIn(log, w)) return true;
                // Keys on their way that went elsewhere: a piece of the word.
                std::size_t from = 0;
                const std::string t = sent + " ";
                for (std::size_t sp; (sp = t.find(' ', from)) != std::string::npos; from = sp + 1) {
                    const std::string piece = t.substr(from, sp - from);
                    if (!piece.empty() && w.find(piece) != std::string::npos) return true;
                    for (std::size_t i = 0; i + 1 < piece.size(); ++i)
                        if (w.find(piece.substr(i, 2)) != std::string::npos) return true;
                }
                return false;
            });
            if (!named) ++silent;
            if (std::getenv("ZOV_PROBE_SHOW") && !named) {
                std::fprintf(stderr, "acts %s\nwant %s\nhave %s | %s | %s\n", acts.c_str(), json(before + words + after).dump().c_str(),
                             json(have).dump().c_str(), r.s.scene.value("other").c_str(), r.s.scene.value("page").c_str());
                for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
            }
        }
        std::fprintf(stderr, "%s: runs %d, unfinished %d, runs wrong %d, words lost or doubled unnamed %d\n", lateBy(lag).c_str(), runs,
                     unfinished, wrong, silent);
        std::fprintf(stderr, "%s: ours where another program moved the focus: most at one move %d, moves with more than one %d, all %d, unnamed %d\n",
                     lateBy(lag).c_str(), mostAway, movesOverOne, away, awayUnnamed);
    }
}


// A revision typed while the user is in another application: a partial,
// then a final that revises it (a word changed, punctuation and a capital
// added, a word dropped or added); the user leaves for the other
// application before or during the partial, between it and the final,
// after the final, or as soon as a key of ours is on its way; types there
// or not; comes back during the revision, after it, or never; types in our
// field after coming back or not; and the dictation stops (its tidy
// answered at a drawn moment) while away, after coming back, or at the end.
// ZOV_PROBE_TRIES runs (default 60) at each of 0, 16, 60, 90 and 120 ms
// (ZOV_PROBE_LAGS: a comma list in ms instead), from ZOV_PROBE_SEED;
// ZOV_PROBE_PLAIN_FIELD as for the others. Counts the runs whose field
// holds what was said whole (and of them those tidied), those where a
// mark of ours stands twice or out of place, those where a word or letter
// of ours stands twice, those where the revision or its rest waits, named, and those
// otherwise wrong, with or without a log line naming words of ours (and
// which lines). ZOV_PROBE_SHOW prints the runs neither whole nor waiting;
// ZOV_PROBE_RUN=n runs the n-th run of each lag alone, every change of the
// field timed; ZOV_PROBE_EVERY prints every run's field.
TEST(Probe, DISABLED_ARevisionWhileTheUserIsAway) {
    const int tries = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_TRIES", 60));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    const std::uint32_t seed = seedsFromEnvironment("ZOV_PROBE_SEED", 1);
    // Each run draws from its own numbers: ZOV_PROBE_RUN=n runs the n-th alone.
    const char* only = std::getenv("ZOV_PROBE_RUN");
    std::mt19937 rng;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::pair<std::string, std::string>> shapes = {
        {"we havan met every", "we haven met you"},        // the last words changed
        {"we haven't met you", "We haven met you."},       // a capital and punctuation
        {"we haven met you", "we haven met you."},         // punctuation added
        {"we have not met you", "we haven met you"},       // a word dropped
        {"we haven met", "we haven met you"},              // a word added
        {"we haven't met you", "we haven met you"},        // inside a word
    };
    static const std::vector<std::pair<std::string, std::string>> places = {
        {"Note: 12 34 ", "\n56 78"}, {"", ""}, {"Done. ", ""}, {"Note: ", "\nEnd"}};
    std::vector<double> lags = {0.0, 0.016, 0.06, 0.09, 0.12};
    if (const char* l = std::getenv("ZOV_PROBE_LAGS"); l && *l) {
        lags.clear();
        for (std::string rest = l; !rest.empty();) {
            const auto comma = rest.find(',');
            lags.push_back(std::atof(rest.substr(0, comma).c_str()) / 1000);
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }
    }
    const bool show = std::getenv("ZOV_PROBE_SHOW") != nullptr;
    for (const double lag : lags) {
        int runs = 0, unfinished = 0, whole = 0, tidiedWhole = 0, marksAmiss = 0, doubled = 0, doubledUnnamed = 0, wrong = 0, wrongUnnamed = 0, prefixNamed = 0;
        std::map<std::string, int> reasons;
        for (int i = 0; i < tries; ++i) {
            if (only && *only && std::atoi(only) != i) continue;
            rng.seed(seed * 1000003u + static_cast<std::uint32_t>(lag * 1000 + 0.5) * 10007u + static_cast<std::uint32_t>(i));
            ++runs;
            const auto& [partial, words] = shapes[static_cast<std::size_t>(pick(0, static_cast<int>(shapes.size()) - 1))];
            const auto& [before, after] = places[static_cast<std::size_t>(pick(0, static_cast<int>(places.size()) - 1))];
            const int leave = pick(0, 4);   // 0 during the partial, 1 between, 2 after the final, 3 a key on its way, 4 a few keys in
            const int back = pick(0, 2);    // 0 never, 1 soon (during the revision), 2 late
            const bool typeThere = pick(0, 1) == 0, typeHere = pick(0, 2) == 0;
            const int stop = pick(0, 3);    // 0 at the end, 1 while away, 2 after coming back, 3 right after the final
            const std::uint32_t keySeed = static_cast<std::uint32_t>(pick(1, 1 << 20));
            const double tidyAfter = real(0, 0.8);
            OwnTextRun r(before, after, false, lag, plainField ? json{{"ranges", false}} : json::object());
            r.s.scene.lateKeys(lag * 2 / 3, lag * 2 / 3, keySeed);
            // ZOV_PROBE_RUN: every change of the field and the front application, timed.
            std::string trace, lastSeen;
            auto alive = std::make_shared<bool>(true);
            struct Dead {
                std::shared_ptr<bool> alive;
                ~Dead() { *alive = false; }
            } dead{alive};
            if (only && *only) {
                auto clock = r.s.scene.clock;
                auto look = std::make_shared<std::function<void()>>();
                *look = [&r, &trace, &lastSeen, clock, alive, weak = std::weak_ptr<std::function<void()>>(look)] {
                    if (!*alive) return;
                    const auto front = r.s.scene.desktop->frontmostApplication();
                    const std::string v = r.s.scene.value() + " | " + r.s.scene.value("page") + " | front " + std::to_string(front ? front->pid : 0);
                    if (v != lastSeen) {
                        trace += std::to_string(static_cast<int>(clock->now() * 1000)) + " ms: " + json(v).dump() + "\n";
                        lastSeen = v;
                    }
                    if (auto l = weak.lock()) clock->after(0.001, [l] { (*l)(); });
                };
                clock->after(0.001, [look] { (*look)(); });
            }
            // The host's tidy: a capital and a full stop.
            std::string tidied = DictationPolish::polish(words, true);
            if (!DictationPolish::endsSentence(tidied)) tidied += ".";
            auto& d = *r.s.scene.desktop;
            std::string acts;
            bool away = false, stopped = false;
            std::string theirs;  // typed into our field
            auto goAway = [&] {
                if (away) return;
                acts += "leave; ";
                d.setFrontmost(9);
                away = true;
            };
            auto comeBack = [&] {
                if (!away) return;
                acts += "back; ";
                d.setFrontmost(7);
                away = false;
            };
            auto doStop = [&] {
                if (stopped) return;
                acts += "stop; ";
                r.s.session->toggle(true);
                stopped = true;
            };
            if (!r.anchored()) {
                ++unfinished;
                continue;
            }
            // The partial, word by word.
            const std::string heard = partial + " ";
            int w = 0;
            const int leaveAtWord = pick(0, 3);
            for (std::size_t sp = heard.find(' '); sp != std::string::npos; sp = heard.find(' ', sp + 1), ++w) {
                r.say(heard.substr(0, sp), false);
                if (leave == 0 && w == leaveAtWord) goAway();
                r.wait(real(0.02, 0.2));
            }
            if (leave == 0) goAway();
            if (!away) r.typed();
            if (leave == 1) {
                goAway();
                r.wait(real(0, 0.2));
            }
            r.s.speech->analyzer->result(words, true);
            if (leave == 2) {
                r.wait(real(0, 0.3));
                goAway();
            } else if (leave == 3) {
                r.run([&] { return d.keysInFlight() > 0; });
                goAway();
            } else if (leave == 4) {
                const int n = pick(1, 6);
                int seen = 0;
                std::string last = r.s.scene.value();
                r.run([&] {
                    const std::string v = r.s.scene.value();
                    if (v != last) ++seen, last = v;
                    return seen >= n;
                });
                goAway();
            }
            if (stop == 3) doStop();
            // The rest as a timeline from here.
            const double t0 = r.s.scene.clock->now();
            const double typeThereAt = t0 + real(0.02, 0.3);
            const double backAt = back == 0 ? 1e9 : back == 1 ? t0 + real(0.03, 0.5) : t0 + real(0.5, 2.0);
            const double stopAt = stop == 1 ? t0 + real(0, std::max(0.01, std::min(backAt - t0, 2.0))) :
                                  stop == 2 ? (back == 0 ? 1e9 : backAt + real(0, 0.6)) : 1e9;
            const double typeHereAt = back == 0 ? 1e9 : backAt + real(0.05, 0.6);
            const char hereChar = probe::kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(probe::kMarks.size()) - 1))];
            bool typedThere = false, typedHere = false;
            std::optional<double> askedAt;
            bool answered = false;
            const double end = t0 + 4;
            while (r.s.scene.clock->now() < end) {
                const double now = r.s.scene.clock->now();
                if (typeThere && !typedThere && away && now >= typeThereAt) {
                    typedThere = true;
                    acts += "types there; ";
                    theirs::typeOut(r, u"ok", 0.12);
                }
                if (now >= backAt) comeBack();
                if (now >= stopAt) doStop();
                if (typeHere && !typedHere && !away && now >= typeHereAt) {
                    typedHere = true;
                    acts += std::string("types ") + hereChar + " here; ";
                    theirs += hereChar;
                    theirs::press(r, static_cast<char16_t>(hereChar));
                }
                if (stopped && !answered) {
                    if (!askedAt && !r.s.host.questions("tidy").empty()) askedAt = now;
                    if (askedAt && now >= *askedAt + tidyAfter) {
                        answered = true;
                        acts += away ? "tidy answered away; " : "tidy answered; ";
                        TestHost::answer(r.s.host.questions("tidy")[0], tidied);
                    }
                }
                r.wait(0.005);
            }
            if (!stopped) doStop();
            if (!answered && r.run([&] { return !r.s.host.questions("tidy").empty(); })) {
                acts += "tidy answered at the end; ";
                TestHost::answer(r.s.host.questions("tidy")[0], tidied);
            }
            r.wait(2);
            r.typed();
            r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); });
            r.wait(1);
            const std::string have = r.s.scene.value();
            if (only && *only) std::fprintf(stderr, "acts: %s\n%s", acts.c_str(), trace.c_str());
            // ZOV_PROBE_EVERY: each run's field, to compare builds run by run.
            if (std::getenv("ZOV_PROBE_EVERY")) std::fprintf(stderr, "run %d at %s: %s\n", i, lateBy(lag).c_str(), json(have).dump().c_str());
            const auto log = r.s.log();
            // Ours: the field less the text around it and the user's own mark.
            std::string ours = have;
            if (ours.starts_with(before)) ours.erase(0, before.size());
            if (!after.empty() && ours.ends_with(after)) ours.erase(ours.size() - after.size());
            std::erase_if(ours, [](char c) { return probe::kMarks.find(c) != std::string::npos; });
            const std::string got = probe::said(ours), want = probe::said(words);
            // What was said or its tidy, case aside (a sentence's start), each mark of ours once in its place.
            const bool exact = text::toLower(ours) == text::toLower(words) || ours == tidied;
            if (got == want && exact) {
                ++whole;
                tidiedWhole += ours == tidied ? 1 : 0;
                continue;
            }
            // The lines that name words of ours.
            std::string named;
            for (const auto& l : log)
                for (const char* start : {"typing waits", "typing still waits", "words never typed", "keys of ours landed", "tidy dropped",
                                          "edit skipped", "clean-up stopped", "left undone", "a revision's new words"})
                    if (l.starts_with(start)) {
                        named += std::string(named.empty() ? "" : ", ") + start;
                        ++reasons[start];
                    }
            // A word or letter of ours once more: what was said, then more of it.
            auto bare = [](std::string x) {
                std::erase_if(x, [](char c) { return !std::isalpha(static_cast<unsigned char>(c)); });
                return x;
            };
            const std::string gotLetters = bare(got), wantLetters = bare(want);
            const bool twice = gotLetters.size() > wantLetters.size() && gotLetters.starts_with(wantLetters) &&
                               wantLetters.ends_with(gotLetters.substr(wantLetters.size()));
            // The revision, or the rest of it, waits: named.
            const bool waits = !named.empty() && (text::toLower(words).starts_with(text::toLower(ours)) ||
                                                  (got != want && (want.starts_with(got) || probe::said(partial).starts_with(got))));
            if (waits) {
                ++prefixNamed;
            } else if (got == want) {
                // The words whole, a mark of ours twice or out of place: "you..", ".We".
                ++marksAmiss;
            } else if (twice) {
                ++doubled;
                if (named.empty()) ++doubledUnnamed;
            } else {
                ++wrong;
                if (named.empty()) ++wrongUnnamed;
            }
            if (show && !waits) {
                std::fprintf(stderr, "%s run %d at %s: shape \"%s\" -> \"%s\", leave %d, back %d, stop %d, seed %u: %s\nwant %s\nhave %s | %s | named: %s\n",
                             got == want ? "MARKS" : twice ? "DOUBLED" : "WRONG", i, lateBy(lag).c_str(), partial.c_str(), words.c_str(), leave, back, stop, keySeed, acts.c_str(),
                             json(before + words + after).dump().c_str(), json(have).dump().c_str(), json(r.s.scene.value("page")).dump().c_str(),
                             named.c_str());
                for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
            }
        }
        std::fprintf(stderr, "%s: runs %d, unfinished %d, whole %d (tidied %d), a mark of ours twice or astray %d, a word or letter twice %d (no line naming words %d), waiting named %d, other wrong %d (no line %d)\n",
                     lateBy(lag).c_str(), runs, unfinished, whole, tidiedWhole, marksAmiss, doubled, doubledUnnamed, prefixNamed, wrong, wrongUnnamed);
        std::string lines;
        for (const auto& [k, v] : reasons) lines += (lines.empty() ? "" : ", ") + k + " " + std::to_string(v);
        std::fprintf(stderr, "%s: lines in wrong runs: %s\n", lateBy(lag).c_str(), lines.c_str());
    }
}

}  // namespace
}  // namespace zov::computer
