// Whether dictation keeps pace with speech: a speaker at 150 words a minute,
// each word typed as its partial comes, each utterance's final adding its
// full stop, nobody interrupting, into a field that writes at a range and into one that
// takes text only at its caret, the field applying each key `lag` late (two
// thirds of it fixed, up to two thirds more drawn per key: `lag` on
// average). Counters, in ms: from each utterance's final to its last key
// shown (median, 95th percentile, max); and the share of words shown more
// than 0.5 s after they were said (a word is said once its partial comes).
// BM_DictationPaceWithShortcuts: the same, the user pressing Command-C as
// each utterance's middle word is said and 0.1 s after its final.
// BM_DictationPaceWithKeysThatChangeNothing: the same, the user pressing a
// key that leaves the field as it was (Right and End at its end, F5, an
// undo with nothing to undo, in turn) before one partial in 12 and 0.1 s
// after three finals in 10.
// BM_DictationPaceWholeFinal: each utterance of 8 words comes as one final,
// no partial before it; its words count as said as it comes.
// Virtual time, the same draws for every build.
#include "computer/core/main_clock.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/desktop/scenario.hpp"
#include "platform/dispatch/queues.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

using namespace zov::computer;
namespace desk = zov::platform::desktop;
using nlohmann::json;

namespace {

constexpr double kWordSeconds = 60.0 / 150;  // 150 words a minute
constexpr double kLateAfter = 0.5;
constexpr std::uint16_t kKeyC = 8;

enum class Mode { plain, shortcuts, keysThatChangeNothing, wholeFinal };

// Keys that leave a field whose caret is at its end as it was, in turn.
struct Key {
    std::uint16_t code;
    std::uint64_t flags;
};
constexpr Key kChangeNothing[] = {{124, 0}, {119, 0}, {96, 0}, {6, desk::kFlagCommand}};

// Short utterances, with a long one (the sentences run together) every fourth.
std::vector<std::vector<std::string>> utterances() {
    static const std::vector<std::string> said = {
        "hello there good people and more words", "we have not met everybody here yet", "the kettle is on the stove",
        "see you there at the station tomorrow", "please send them the report before lunch", "thanks for the tea and the cake",
        "i will call you back in a few minutes", "the meeting moved to thursday afternoon"};
    auto words = [](const std::string& s) {
        std::vector<std::string> out;
        std::size_t from = 0;
        for (std::size_t sp; (sp = s.find(' ', from)) != std::string::npos; from = sp + 1) out.push_back(s.substr(from, sp - from));
        out.push_back(s.substr(from));
        return out;
    };
    std::vector<std::vector<std::string>> out;
    for (std::size_t u = 0; u < 16; ++u) {
        if (u % 4 == 3) {
            std::vector<std::string> longOne;
            for (std::size_t k = 0; longOne.size() < 40; ++k) {
                const auto w = words(said[(u + k) % said.size()]);
                longOne.insert(longOne.end(), w.begin(), w.end());
            }
            longOne.resize(40);
            out.push_back(longOne);
        } else {
            out.push_back(words(said[u % said.size()]));
        }
    }
    return out;
}

// The field's words, letters and digits only, lower-case.
std::vector<std::string> shownWords(const std::string& value) {
    std::vector<std::string> out;
    std::string w;
    for (char c : value + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    return out;
}

struct Figures {
    std::vector<double> finalToLast;  // seconds
    int words = 0, late = 0;
};

Figures dictate(bool ranges, double lag, Mode mode) {
    const bool shortcuts = mode == Mode::shortcuts;
    ::setenv("ZOV_SOUND_OUTPUT", "none", 1);
    json settable = {"AXSelectedTextRange", "AXValue", "AXFocused"};
    if (ranges) settable.push_back("AXReplaceRangeWithText");
    auto d = std::make_shared<desk::ScenarioDesktop>(json{
        {"frontmost", 7},
        {"apps",
         {{{"pid", 7},
           {"focused", "f"},
           {"windows",
            {{{"id", "w"},
              {"children", {{{"id", "f"}, {"role", "AXTextArea"}, {"value", ""}, {"settable", settable}, {"field", json::object()}}}}}}}}}}});
    desk::setShared(d);
    auto clock = std::make_shared<ManualClock>();
    MainClock::setShared(clock);
    desk::setEventClock([clock] { return clock->now(); });
    if (lag > 0) {
        auto rng = std::make_shared<std::mt19937>(1);
        d->setKeyLag({[rng, lag] { return lag * 2 / 3 + std::uniform_real_distribution<double>(0, lag * 2 / 3)(*rng); },
                      [clock](double seconds, std::function<void()> work) { clock->after(seconds, std::move(work)); }});
    }
    auto& queue = zov::platform::dispatch::MainQueue::shared();
    auto value = [&] { return d->attribute("f", "AXValue").get<std::string>(); };
    DictationInsert::reset();
    Figures out;
    // ZOV_PACE_SHOW=1: the late words and the field at the end, on stderr.
    const bool show = std::getenv("ZOV_PACE_SHOW") != nullptr;
    // Runs virtual time in 1 ms steps until `until`, noting when each word said shows.
    std::vector<double> saidAt;  // of every word said so far, over all utterances
    std::vector<std::string> saidWords;
    std::size_t shown = 0;  // words shown so far
    auto runTo = [&](double until) {
        for (;;) {
            while (queue.poll() > 0) {
            }
            const auto now = clock->now();
            const auto inField = shownWords(value());
            // A word shows once a word follows it, or it stands whole at the end.
            while (shown < saidAt.size() && inField.size() > shown &&
                   (inField.size() > shown + 1 || inField[shown] == saidWords[shown])) {
                if (now - saidAt[shown] > kLateAfter) {
                    ++out.late;
                    if (show) std::fprintf(stderr, "late by %.0f ms: %s\n", (now - saidAt[shown]) * 1000, saidWords[shown].c_str());
                }
                ++shown;
            }
            if (now >= until) return;
            clock->advance(0.001);
        }
    };
    bool first = true;
    std::size_t partials = 0, finals = 0, pressed = 0;
    auto pressOne = [&] {
        const Key& k = kChangeNothing[pressed++ % std::size(kChangeNothing)];
        d->userKey(k.code, k.flags);
    };
    for (auto words : utterances()) {
        // Each utterance a stretch of its own, its words typed as the
        // partials bring them, its final adding the full stop.
        DictationInsert::markStretch();
        if (mode == Mode::wholeFinal) {
            // Eight words at once, and the full stop.
            auto more = utterances()[(finals + 1) % utterances().size()];
            words.insert(words.end(), more.begin(), more.end());
            words.resize(8);
            runTo(clock->now() + kWordSeconds);
            std::string all;
            for (const auto& w : words) {
                all += (first ? "" : " ") + w;
                first = false;
                saidAt.push_back(clock->now());
                saidWords.push_back(shownWords(w).front());
                ++out.words;
            }
            const double finalAt = clock->now();
            DictationInsert::typeOut(all + ".");
            double lastKey = finalAt;
            for (int i = 0; i < 30000 && (DictationInsert::typing || !DictationInsert::queueEmpty() || d->keysInFlight() > 0); ++i) {
                runTo(clock->now() + 0.001);
                lastKey = clock->now();
            }
            out.finalToLast.push_back(lastKey - finalAt);
            ++finals;
            runTo(clock->now() + 1.0);
            continue;
        }
        for (const auto& w : words) {
            runTo(clock->now() + kWordSeconds);
            if (shortcuts && &w == &words[words.size() / 2]) d->userKey(kKeyC, desk::kFlagCommand);
            if (mode == Mode::keysThatChangeNothing && partials++ % 12 == 5) pressOne();
            DictationInsert::typeOut((first ? "" : " ") + w);
            first = false;
            saidAt.push_back(clock->now());
            saidWords.push_back(shownWords(w).front());
            ++out.words;
        }
        runTo(clock->now() + 0.2);
        const double finalAt = clock->now();
        DictationInsert::typeOut(".");
        const bool keyAfter = mode == Mode::keysThatChangeNothing && finals++ % 10 % 3 == 1;
        double lastKey = finalAt;
        for (int i = 0; i < 30000 && (DictationInsert::typing || !DictationInsert::queueEmpty() || d->keysInFlight() > 0); ++i) {
            if (shortcuts && i == 100) d->userKey(kKeyC, desk::kFlagCommand);
            if (keyAfter && i == 100) pressOne();
            runTo(clock->now() + 0.001);
            lastKey = clock->now();
        }
        out.finalToLast.push_back(lastKey - finalAt);
        // A pause before the next utterance; the words shown meanwhile still count.
        runTo(clock->now() + 1.0);
    }
    if (show) std::fprintf(stderr, "field: %s\n", value().c_str());
    DictationInsert::reset();
    desk::setEventClock(nullptr);
    MainClock::setShared(nullptr);
    desk::setShared(nullptr);
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// range(0): 1 for a field that writes at a range, 0 for one that takes text
// only at its caret; range(1): the key lag in ms.
void pace(benchmark::State& state, Mode mode) {
    Figures f;
    for (auto _ : state) f = dictate(state.range(0) == 1, static_cast<double>(state.range(1)) / 1000, mode);
    state.SetLabel(state.range(0) == 1 ? "range field" : "caret-only field");
    state.counters["final_to_last_key_median_ms"] = percentile(f.finalToLast, 0.5) * 1000;
    state.counters["final_to_last_key_p95_ms"] = percentile(f.finalToLast, 0.95) * 1000;
    state.counters["final_to_last_key_max_ms"] = percentile(f.finalToLast, 1) * 1000;
    state.counters["late_words_pct"] = f.words ? 100.0 * f.late / f.words : 0;
}
void BM_DictationPace(benchmark::State& state) { pace(state, Mode::plain); }
void BM_DictationPaceWithShortcuts(benchmark::State& state) { pace(state, Mode::shortcuts); }
void BM_DictationPaceWithKeysThatChangeNothing(benchmark::State& state) { pace(state, Mode::keysThatChangeNothing); }
void BM_DictationPaceWholeFinal(benchmark::State& state) { pace(state, Mode::wholeFinal); }
BENCHMARK(BM_DictationPace)
    ->ArgsProduct({{1, 0}, {0, 16, 60, 90, 120}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_DictationPaceWithShortcuts)
    ->ArgsProduct({{1, 0}, {0, 16, 60, 90, 120}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_DictationPaceWithKeysThatChangeNothing)
    ->ArgsProduct({{1, 0}, {0, 16, 60, 90, 120}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_DictationPaceWholeFinal)
    ->ArgsProduct({{1, 0}, {0, 16, 60, 90, 120}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
