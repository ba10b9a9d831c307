// Random mixes of the user's and the dictation's events, seed by seed.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace caret_test;

// ---- A random mix of the user's and the dictation's events ----

// The user's own characters: none of them is ever typed, polished or tidied by the dictation.
constexpr std::string_view kMarks = "0123456789#@%&";
const char* const kSeedWords[] = {"alpha", "bravo", "cedar", "delta", "ember", "fable", "grove", "haven"};

bool isMark(char c) { return kMarks.find(c) != std::string_view::npos; }

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string marksOf(const std::string& text) {
    std::string out;
    for (char c : text)
        if (isMark(c)) out += c;
    return out;
}

// Keys applied this late, in seconds: a lag drawn from..to, or from alone.
struct Lags {
    double from = 0, to = 0;
};

// Whether the user's characters reach the field in order with the keys
// (typed by the user) or at once (written by another program, as a shared
// document or a script changes a field): by default one seed in eight writes
// at once.
enum class Writes { inOrder, atOnce };
Writes writesOf(std::uint32_t seed, std::optional<Writes> all) { return all.value_or(seed % 8 == 5 ? Writes::atOnce : Writes::inOrder); }

// One seeded sequence through the scenario desktop. Time moves on only by
// the queue's own events: between two events the keystroke queue posts a
// few keys, or settles.
class Interleaving {
public:
    // The field applies keys a lag drawn from the seed within `lags`
    // (seconds; apart from the events' draws) late, give or take a third;
    // none: 0-20 ms, and for every fourth seed 20-120 ms.
    Interleaving(std::uint32_t seed, std::optional<Lags> lags, Writes writes = Writes::inOrder)
        : seed_(seed), rng_(seed), s_("12 34\n56", {{"field_selection", {5, 0}}}, json::object(), true),
          atOnce_(writes == Writes::atOnce) {
        const Lags within = lags.value_or(seed % 4 == 0 ? Lags{0.02, 0.12} : Lags{0, 0.02});
        std::mt19937 draw(seed ^ 0x5EEDu);
        lag_ = within.from < within.to ? std::uniform_real_distribution<double>(within.from, within.to)(draw) : within.from;
        s_.scene.lateKeys(lag_ * 2 / 3, lag_ * 2 / 3, seed);
    }

    // Empty when every check held; else what went wrong and the sequence.
    std::string play() {
        expected_ = marksOf(value());
        atRisk_.assign(expected_.size(), false);
        const int events = pick(8, 24);
        for (int i = 0; i < events && failure_.empty(); ++i) {
            step();
            check("after " + said_.back());
            advance();
        }
        if (failure_.empty()) finish();
        if (failure_.empty()) check("at the end");
        if (std::getenv("ZOV_INTERLEAVING_SHOW")) {
            std::string out = "seed " + std::to_string(seed_) + ", keys " + lateBy(lag_) + (atOnce_ ? ", writes at once" : "") +
                              "\nfield: " + value() + "\nsequence:";
            for (const auto& e : said_) out += "\n  " + e;
            std::fprintf(stderr, "%s\n", out.c_str());
        }
        if (failure_.empty()) return {};
        std::string out = failure_ + "\nkeys " + lateBy(lag_) + (atOnce_ ? ", writes at once" : "") + "\nfield: " + value() + "\nsequence:";
        for (const auto& e : said_) out += "\n  " + e;
        out += "\ndictation log:";
        for (const auto& line : s_.log()) out += "\n  " + line;
        return out;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string value() { return s_.scene.value(); }
    std::int64_t length() { return static_cast<std::int64_t>(value().size()); }  // ASCII only
    void note(std::string e) {
        if (behind_) e += " (behind keys on their way)";
        behind_ = false;
        said_.push_back(std::getenv("ZOV_INTERLEAVING_SHOW") ? e + "  [" + value() + "] caret " + std::to_string(s_.caret()) : std::move(e));
    }
    std::size_t keys() { return s_.scene.keys->downs.size(); }
    bool listening() { return s_.session->listening() && !s_.session->starting(); }

    void check(const std::string& when) {
        const std::string v = value();
        if (marksOf(v) != expected_ && !lostOnlyAtRisk(marksOf(v))) {
            failure_ = "the user's characters changed " + when + ": want " + expected_ + ", have " + marksOf(v);
            return;
        }
        expected_ = marksOf(v);
        // Our deletes on their way have all landed: what stands now stays.
        if (s_.scene.desktop->keysInFlight(kBackspace) == 0) atRisk_.assign(expected_.size(), false);
        for (char c : v)
            if (!isMark(c) && !std::isalpha(static_cast<unsigned char>(c)) && std::string_view(" \n.,!").find(c) == std::string_view::npos) {
                failure_ = std::string("a character neither the user's nor the dictation's ") + when + ": " + c;
                return;
            }
    }

    // Whether `have` is what is expected less some characters at risk (a
    // subsequence that leaves out only those).
    bool lostOnlyAtRisk(const std::string& have) {
        const std::size_t m = expected_.size(), n = have.size();
        // can[i][j]: expected_[i..] can become have[j..].
        std::vector<std::vector<char>> can(m + 1, std::vector<char>(n + 1, 0));
        can[m][n] = 1;
        for (std::size_t i = m; i-- > 0;)
            for (std::size_t j = n + 1; j-- > 0;)
                can[i][j] = static_cast<char>((atRisk_[i] && can[i + 1][j]) || (j < n && expected_[i] == have[j] && can[i + 1][j + 1]));
        if (!can[0][0]) return false;
        std::vector<bool> kept;
        for (std::size_t i = 0, j = 0; i < m; ++i) {
            if (j < n && expected_[i] == have[j] && can[i + 1][j + 1]) {
                kept.push_back(atRisk_[i]);
                ++j;
            }
        }
        atRisk_ = std::move(kept);
        return true;
    }

    // Another program writes the user's character `mark` over `over`
    // characters at `at`, at once, however many keys of ours are on their
    // way; the caret goes after it, or stays where it stood (moved along by
    // the write). A desktop cannot keep a key already on its way from
    // acting on such a write: our deletes on their way take what stands
    // before the caret when they land. So the user's characters among as
    // many characters before the caret as deletes of ours are on their way
    // are at risk, and only until those have landed; a character lost any
    // other way, or any later, fails.
    void writeAtOnce(std::int64_t at, std::int64_t over, char mark, bool caretAfter) {
        const std::string v = value();
        const auto i = std::min(static_cast<std::size_t>(at), v.size());
        const auto n = std::min(static_cast<std::size_t>(over), v.size() - i);
        auto caret = static_cast<std::size_t>(std::max<std::int64_t>(s_.caret(), 0));
        std::string w = v;
        w.replace(i, n, 1, mark);
        if (caretAfter) caret = i + 1;
        else if (caret >= i + n) caret = caret - n + 1;
        else if (caret > i) caret = i;
        // The marks that stood keep their risk (those written over go); the new one has none yet.
        std::vector<bool> risk;
        std::size_t old = 0;
        for (std::size_t p = 0; p < v.size(); ++p) {
            if (p == i) risk.push_back(false);
            if (!isMark(v[p])) continue;
            const bool was = old < atRisk_.size() && atRisk_[old];
            ++old;
            if (p < i || p >= i + n) risk.push_back(was);
        }
        if (i == v.size()) risk.push_back(false);
        const std::size_t deletes = s_.scene.desktop->keysInFlight(kBackspace);
        for (std::size_t p = caret > deletes ? caret - deletes : 0; p < caret && p < w.size(); ++p)
            if (isMark(w[p])) risk[static_cast<std::size_t>(std::count_if(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(p), isMark))] = true;
        s_.scene.desktop->setAttribute(s_.scene.desktop->element("field"), "AXValue", platform::desktop::Value(w));
        s_.putCaret(static_cast<std::int64_t>(caret));
        expected_ = marksOf(w);
        atRisk_ = std::move(risk);
    }

    // The queue posts up to a few keys (or settles), then the next event comes.
    void advance() {
        const std::size_t want = keys() + static_cast<std::size_t>(pick(0, 4));
        s_.run([&] { return keys() >= want || (CaretScene::typed() && !DictationInsert::held); }, 0.4);
    }

    void startIfIdle() {
        if (s_.session->listening() || s_.session->starting() || s_.session->finishing()) return;
        s_.session->toggle(true);
        s_.run([&] { return listening(); }, 2);
        utterance_.clear();
    }

    void step() {
        int event = pick(0, 27);
        // Mostly speech while listening; a start when idle.
        if (event >= 24) event = listening() ? pick(0, 3) : 15;
        if (event >= 16) event -= 16;
        // The user acts once the keys posted before have reached the
        // application, or, while they keep coming, behind them all the same.
        if (event >= 6 && event <= 13 && !(atOnce_ && event <= 7)) behind_ = !s_.run([] { return Scene::keysApplied(); }, 1);
        switch (event) {
            case 0: case 1: case 2: {  // a partial: a new word, or the last one revised
                if (!listening()) return note("(partial, not listening)");
                if (!utterance_.empty() && pick(0, 2) == 0) utterance_.pop_back();
                utterance_.push_back(kSeedWords[pick(0, 7)]);
                const std::string said = joined(utterance_);
                s_.speech->analyzer->result(said, false);
                return note("partial \"" + said + "\"");
            }
            case 3: {
                if (!listening() || utterance_.empty()) return note("(final, nothing said)");
                const std::string said = joined(utterance_);
                utterance_.clear();
                s_.speech->analyzer->result(said, true);
                return note("final \"" + said + "\"");
            }
            case 4: return answerTidy();
            case 5: return answerCaret();
            case 6: case 7: {  // the user types one of their own characters
                const std::int64_t at = pick(0, static_cast<int>(length()));
                const char mark = kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))];
                if (atOnce_) {
                    const std::int64_t over = pick(0, 3);
                    const bool caretAfter = pick(0, 1) == 0, heard = pick(0, 1) == 0;
                    writeAtOnce(at, over, mark, caretAfter);
                    if (heard) s_.scene.desktop->userKey(kLetterA);
                    return note("writes " + std::string(1, mark) + " over " + std::to_string(over) + " at " + std::to_string(at) + " at once" +
                                (caretAfter ? ", the caret after it" : "") + (heard ? ", a key heard" : ""));
                }
                s_.scene.desktop->inOrderWithKeys([this, at, mark] {
                    std::string v = value();
                    const auto i = std::min(static_cast<std::size_t>(at), v.size());
                    expected_ = marksOf(v.substr(0, i)) + mark + marksOf(v.substr(i));
                    atRisk_.assign(expected_.size(), false);
                    v.insert(i, 1, mark);
                    s_.scene.desktop->setAttribute(s_.scene.desktop->element("field"), "AXValue", platform::desktop::Value(v));
                    s_.putCaret(static_cast<std::int64_t>(i) + 1);
                });
                s_.scene.desktop->userKey(kLetterA);
                return note("types " + std::string(1, mark) + " at " + std::to_string(at));
            }
            case 8: {
                const std::int64_t at = pick(0, static_cast<int>(length()));
                s_.scene.desktop->userClick({120, 60}, [this, at] { s_.putCaret(std::min(at, length())); });
                return note("clicks at " + std::to_string(at));
            }
            case 9: {
                const std::int64_t at = pick(0, static_cast<int>(length()));
                const std::int64_t n = pick(0, static_cast<int>(length() - at));
                s_.scene.desktop->userClick({120, 60}, [this, at, n] {
                    const std::int64_t from = std::min(at, length());
                    s_.scene.desktop->setAttribute(s_.scene.desktop->element("field"), "AXSelectedTextRange",
                                                   platform::desktop::Range{from, std::min(n, length() - from)});
                });
                return note("selects " + std::to_string(n) + " from " + std::to_string(at));
            }
            case 10: {
                const bool left = pick(0, 1) == 0;
                s_.scene.desktop->userKey(left ? kLeftArrow : kRightArrow);
                return note(left ? "presses Left" : "presses Right");
            }
            case 11: {  // focus to the other field, or back
                const bool away = pick(0, 1) == 0;
                s_.scene.desktop->userClick({120, 60}, [this, away] {
                    s_.scene.desktop->setAttribute(s_.scene.desktop->element(away ? "other" : "field"), "AXFocused",
                                                   platform::desktop::Value(true));
                });
                return note(away ? "clicks into the other field" : "clicks back into the field");
            }
            case 12: {  // another application comes forward without a key or a click, or this one again
                const bool away = pick(0, 1) == 0;
                s_.scene.desktop->setFrontmost(away ? 9 : 7);
                return note(away ? "another application in front" : "the editor in front again");
            }
            case 13:
                s_.scene.desktop->userKey(53);
                return note("presses Escape");
            case 14: {  // Fn twice, a few queue events apart
                s_.session->toggle(true);
                advance();
                s_.session->toggle(true);
                return note("presses Fn twice");
            }
            default:
                startIfIdle();
                return note("presses Fn to start");
        }
    }

    // The host tidies the oldest question: the words capitalised, with a full stop.
    void answerTidy() {
        const auto asked = s_.host.questions("tidy");
        if (tidied_ >= asked.size()) return note("(tidy answer, nothing asked)");
        const auto& q = asked[tidied_++];
        std::string text = q.contains("text") && q["text"].is_string() ? q["text"].get<std::string>() : std::string();
        // The words themselves, where the question wraps them.
        const std::string open = "<dictation>\n", close = "\n</dictation>";
        if (const auto a = text.find(open), b = text.rfind(close); a != std::string::npos && b != std::string::npos && b > a)
            text = text.substr(a + open.size(), b - a - open.size());
        if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        TestHost::answer(q, text + ".");
        note("tidy answer \"" + text + ".\"");
    }

    void answerCaret() {
        if (caret_.asked.empty()) return note("(caret answer, nothing asked)");
        caret_.answer();
        note("caret answer");
    }

    // Stops (or cancels), answers what is still asked, and lets everything land.
    void finish() {
        if (s_.session->listening()) {
            if (pick(0, 1) == 0) {
                s_.session->toggle(true);
                note("end: stops");
            } else {
                s_.scene.desktop->userKey(53);
                note("end: presses Escape");
            }
        }
        for (int round = 0; round < 40; ++round) {
            s_.run([&] { return false; }, 0.1);
            while (!caret_.asked.empty()) caret_.answer();
            const auto asked = s_.host.questions("tidy").size();
            while (tidied_ < asked) answerTidy();
            if (!s_.session->listening() && !s_.session->finishing() && !s_.session->starting() && !DictationInsert::held &&
                (CaretScene::typed() || DictationInsert::waitingForCaret) && tidied_ == s_.host.questions("tidy").size())
                break;
        }
        s_.run([&] { return false; }, 1.0);  // a fix of an earlier stretch still under way lands meanwhile
    }

    std::uint32_t seed_;
    std::mt19937 rng_;
    double lag_ = 0;
    HeldCaret caret_;  // before the session begins, so it holds the first stretch's question
    CaretScene s_;
    bool atOnce_;
    std::string expected_;
    std::vector<bool> atRisk_;  // per character of expected_: may go by a delete of ours on its way
    std::vector<std::string> utterance_, said_;
    std::size_t tidied_ = 0;
    bool behind_ = false;  // the user's next action comes behind keys still on their way
    std::string failure_;
};


// After every sequence of user and dictation events, every character the
// user typed stands, in order, and nothing but dictated words was added.
// Seeds 1 to 200 here, each with keys applied late by the lag the seed draws
// (0-20 ms, every fourth seed 20-120 ms); ZOV_INTERLEAVING_SEEDS=N runs seeds
// 1 to N (from ZOV_INTERLEAVING_FIRST when given), ZOV_INTERLEAVING_SEED=K
// seed K alone, ZOV_INTERLEAVING_LAG_MS=L keys L ms late (0: at once) in
// every seed, or =A-B a lag each seed draws from A to B ms (0-20: the lags
// every seed drew before the longer ones), ZOV_INTERLEAVING_AT_ONCE=1 has
// another program write the user's characters at once in every seed, =0 in
// none (else one seed in eight), and ZOV_INTERLEAVING_SHOW=1 prints every
// sequence with the field it left.
TEST(Interleaving, TheUsersTextStandsWhateverTheOrderOfEvents) {
    std::uint32_t first = 1, last = seedsFromEnvironment("ZOV_INTERLEAVING_SEEDS", 200);
    if (const auto from = seedsFromEnvironment("ZOV_INTERLEAVING_FIRST", 0)) first = from;
    if (const auto only = seedsFromEnvironment("ZOV_INTERLEAVING_SEED", 0)) first = last = only;
    std::optional<Lags> lags;
    if (const char* ms = std::getenv("ZOV_INTERLEAVING_LAG_MS"); ms && *ms) {
        char* rest = nullptr;
        const double from = std::max(0.0, std::strtod(ms, &rest)) / 1000;
        lags = Lags{from, *rest == '-' ? std::max(from, std::atof(rest + 1) / 1000) : from};
    }
    std::optional<Writes> writes;
    if (const char* all = std::getenv("ZOV_INTERLEAVING_AT_ONCE"); all && *all) writes = *all == '0' ? Writes::inOrder : Writes::atOnce;
    int failures = 0;
    for (std::uint32_t seed = first; seed <= last && failures < 3; ++seed) {
        const std::string failure = Interleaving(seed, lags, writesOf(seed, writes)).play();
        if (!failure.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ": " << failure;
        }
    }
}

// Sequences whose user acted while keys of ours were still on their way, at
// the lags where our keys once took the user's character (a revision's
// deletes, a caret jump, a key typed over a selection still on its way, a
// delete taken as shown while it was still on its way, a revision's delete
// judged while the user's Right was still on its way, a caret jump while a
// delete of a stretch whose place a write at once had lost was on its way,
// a stretch's later key posted while the user's selecting click was on its way),
// the three seeds that once did so at short lags, seeds whose user's
// characters a trip of the caret to the dictated words' end once lost, a
// delete judged shown where another program's write only looked like it
// (47392), and a click mid-sentence judged before it had landed, the caret
// placed under a delete of ours still on its way (49147).
TEST(Interleaving, TheUsersTextStandsInSequencesThatOnceLostIt) {
    const struct {
        std::uint32_t seed;
        double lag;
        Writes writes = Writes::inOrder;
        double upTo = 0;  // the seed draws its lag from `lag` to this
    } cases[] = {{1746, 0.06}, {1750, 0.06}, {2992, 0.06}, {2992, 0.08}, {42, 0.09}, {1157, 0.09}, {1288, 0.09},
                 {540, 0.12}, {2233, 0.12}, {10949, 0.016}, {10949, 0.12}, {19668, 0.016}, {19668, 0.12}, {2795, 0.04},
                 {2795, 0.12}, {5945, 0.12}, {4477, 0.06, Writes::atOnce}, {4477, 0.12, Writes::atOnce},
                 {11531, 0.12, Writes::atOnce}, {10830, 0.12, Writes::atOnce}, {45657, 0.06, Writes::atOnce},
                 {46082, 0.06, Writes::atOnce}, {47686, 0.06, Writes::atOnce}, {48555, 0.06, Writes::atOnce},
                 {45657, 0.12, Writes::atOnce}, {46880, 0.12, Writes::atOnce}, {47686, 0.12, Writes::atOnce},
                 {52020, 0.12, Writes::atOnce}, {47392, 0.06, Writes::atOnce}, {47392, 0.12, Writes::atOnce},
                 {49147, 0, Writes::inOrder, 0.12}};
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + lateBy(c.lag) +
                     (c.upTo > c.lag ? ", drawn up to " + std::to_string(static_cast<int>(c.upTo * 1000 + 0.5)) + " ms" : ""));
        EXPECT_EQ(Interleaving(c.seed, Lags{c.lag, std::max(c.lag, c.upTo)}, c.writes).play(), "");
    }
}

}  // namespace
}  // namespace zov::computer
