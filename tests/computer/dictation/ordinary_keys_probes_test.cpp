// A sweep too long for CI (scripts/dictation-probes ordinary): plain
// dictation at 150 words a minute while the user presses every ordinary key
// now and then, at moments drawn from ZOV_PROBE_SEED; how late the words show.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace zov::computer {
namespace {

using namespace caret_test;
namespace desk = platform::desktop;

constexpr double kWordSeconds = 60.0 / 150;
constexpr double kLateAfter = 0.5;

// The field's dictated words, lower-case: runs of ASCII letters and digits,
// with the user's own letters (all outside ASCII) taken out.
std::vector<std::string> fieldWords(const std::string& value) {
    std::string ascii;
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x80) ascii += c;
    return wordsIn(ascii);
}

// One thing the user does: keys at moments from its start (seconds), each
// pressed by `press`.
struct Press {
    double at;
    std::function<void(desk::ScenarioDesktop&)> press;
};
using Act = std::vector<Press>;

Press key(double at, std::uint16_t code, std::uint64_t flags = 0, std::u16string text = u"") {
    return {at, [=](desk::ScenarioDesktop& d) { d.userKey(code, flags, false, text); }};
}
Press flags(double at, std::uint64_t f) {
    return {at, [=](desk::ScenarioDesktop& d) { d.userFlags(f); }};
}

// Every ordinary key, as people press them: a caret key and back, the page
// and function keys, shortcuts, Caps Lock and modifiers alone, Tab, letters
// of two layouts typed as a word of their own, a word typed and taken back.
std::vector<std::pair<std::string, std::function<Act(const std::function<double(double, double)>&)>>> acts() {
    constexpr std::uint64_t cmd = desk::kFlagCommand, shift = desk::kFlagShift;
    constexpr std::uint16_t kUp = 126, kDown = 125, kHome = 115, kEnd = 119, kPageUp = 116, kPageDown = 121;
    constexpr std::uint64_t kCapsLock = 0x10000;
    using R = std::function<double(double, double)>;
    // Letters outside ASCII, so that they are told from ours.
    auto typedWord = [](const R& real, const std::vector<std::pair<std::uint16_t, std::u16string>>& keys) {
        Act a;
        double t = -0.12;
        for (const auto& [code, text] : keys) a.push_back(key(t += real(0.08, 0.16), code, 0, text));
        return a;
    };
    return {
        {"left then right", [](const R& real) { return Act{key(0, kLeftArrow), key(real(0.1, 0.3), kRightArrow)}; }},
        {"up then down", [](const R& real) { return Act{key(0, kUp), key(real(0.1, 0.3), kDown)}; }},
        {"home then end", [](const R& real) { return Act{key(0, kHome), key(real(0.1, 0.3), kEnd)}; }},
        {"page up, page down", [](const R& real) { return Act{key(0, kPageUp), key(real(0.1, 0.3), kPageDown)}; }},
        {"function key",
         [](const R& real) {
             static const std::uint16_t fs[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
             return Act{key(0, fs[static_cast<std::size_t>(real(0, 11.99))])};
         }},
        {"undo then redo", [](const R& real) { return Act{key(0, 6, cmd), key(real(0.1, 0.4), 6, cmd | shift)}; }},
        {"copy", [](const R&) { return Act{key(0, 8, cmd)}; }},
        {"cut", [](const R&) { return Act{key(0, 7, cmd)}; }},
        {"paste", [](const R&) { return Act{key(0, 9, cmd)}; }},
        {"save", [](const R&) { return Act{key(0, 1, cmd)}; }},
        {"select all then right", [](const R& real) { return Act{key(0, kLetterA, cmd), key(real(0.1, 0.4), kRightArrow)}; }},
        {"caps lock", [](const R& real) { return Act{flags(0, kCapsLock), flags(real(0.3, 1.0), 0)}; }},
        {"modifier alone",
         [](const R& real) {
             static const std::uint64_t ms[] = {desk::kFlagShift, desk::kFlagCommand, desk::kFlagOption, desk::kFlagControl};
             return Act{flags(0, ms[static_cast<std::size_t>(real(0, 3.99))]), flags(real(0.05, 0.25), 0)};
         }},
        {"tab", [](const R&) { return Act{key(0, kTab, 0, u"\t")}; }},
        {"qwertz letters", [=](const R& real) { return typedWord(real, {{39, u"ä"}, {41, u"ö"}, {33, u"ü"}}); }},
        {"azerty letters", [=](const R& real) { return typedWord(real, {{19, u"é"}, {26, u"è"}, {29, u"à"}}); }},
        {"a word typed, then backspace",
         [=](const R& real) {
             Act a = typedWord(real, {{41, u"ö"}, {27, u"ß"}});
             double t = a.back().at;
             for (int i = 0; i < 2; ++i) a.push_back(key(t += real(0.1, 0.2), kBackspace));
             return a;
         }},
    };
}

// Plain dictation with the user's keys now and then: ZOV_PROBE_UTTERANCES
// utterances a lag (default 160), four a run, a word every 0.4 s as its
// partial comes, the final 0.2 s after the last; before one partial in four
// and 0.1-0.3 s after one final in three, one of the acts above. A word is
// said as its partial comes and shown once the field holds the words said
// up to it (the user's own letters aside). Counted: words shown more than
// 0.5 s after they were said or never, the latest, and runs whose field
// does not hold every word said in order, whole (and of them those that do
// not hold each word once, whole, in any order). ZOV_PROBE_ACT=k presses only act k;
// run directly with ZOV_PROBE_TRACE=1, each key is written with the field and
// caret as they stood before it.
TEST(Probe, DISABLED_EveryOrdinaryKeyNowAndThen) {
    const int utterances = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_UTTERANCES", 160));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const json field = plain && *plain ? json{{"ranges", false}} : json::object();
    const char* only = std::getenv("ZOV_PROBE_ACT");
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const auto all = acts();
    static const std::vector<std::string> sayings = {
        "salt and pepper orchid cedar and moss", "we have not met everybody here yet", "the kettle is on the stove",
        "see you there at the station tomorrow", "please send them the report before lunch", "thanks for the tea and the cake",
        "i will call you back in ten minutes", "the meeting moved to thursday afternoon"};
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12}) {
        int runs = 0, words = 0, late = 0, wrong = 0, lostOrDoubled = 0;
        double latest = 0;
        std::map<std::string, int> lateAfter;  // late words by the act last begun before them
        for (int u = 0; u < utterances; u += 4) {
            OwnTextRun r("Note: ", "", false, lag, field);
            if (!r.anchored()) continue;
            ++runs;
            auto& d = *r.s.scene.desktop;
            auto& clock = *r.s.scene.clock;
            // What happens when, from now: the recogniser's reports and the user's keys.
            std::multimap<double, std::function<void()>> events;
            std::vector<std::string> said;
            std::vector<double> saidAt;
            std::vector<std::string> actBefore;
            std::string lastAct = "none";
            double t = clock.now() + 0.2;
            auto addAct = [&](double at) {
                const std::size_t k = only && *only ? std::strtoul(only, nullptr, 10)
                                                    : static_cast<std::size_t>(std::uniform_int_distribution<int>(0, static_cast<int>(all.size()) - 1)(rng));
                const std::string name = all[k].first;
                events.emplace(at, [&lastAct, name] { lastAct = name; });
                for (auto& p : all[k].second(real))
                    events.emplace(at + p.at, [&d, &r, &clock, name, press = p.press] {
                        if (std::getenv("ZOV_PROBE_TRACE"))
                            std::fprintf(stderr, "%.3f %s, before it: %s caret %lld\n", clock.now(), name.c_str(),
                                         json(r.s.scene.value()).dump().c_str(), static_cast<long long>(r.s.caret()));
                        press(d);
                    });
            };
            for (int k = 0; k < 4; ++k) {
                const auto w = wordsIn(sayings[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 7)(rng))]);
                std::string partial;
                for (std::size_t i = 0; i < w.size(); ++i) {
                    partial += (i ? " " : "") + w[i];
                    if (real(0, 1) < 0.25) addAct(t + real(0.02, kWordSeconds - 0.02));
                    t += kWordSeconds;
                    events.emplace(t, [&, partial, word = w[i]] {
                        r.s.speech->analyzer->result(partial, false);
                        said.push_back(word);
                        saidAt.push_back(clock.now());
                        actBefore.push_back(lastAct);
                    });
                }
                t += 0.2;
                events.emplace(t, [&, partial] { r.s.speech->analyzer->result(partial, true); });
                if (real(0, 1) < 1.0 / 3) addAct(t + real(0.1, 0.3));
                t += 1.0;
            }
            std::size_t shown = 0;
            const int lateBefore = late;
            auto track = [&] {
                const auto have = fieldWords(r.s.scene.value());
                // A word shows once a word follows it, or it stands whole at the end.
                while (shown < said.size() && have.size() > shown + 1 &&
                       (have.size() > shown + 2 || have[shown + 1] == said[shown])) {
                    const double by = clock.now() - saidAt[shown];
                    latest = std::max(latest, by);
                    if (by > kLateAfter) {
                        if (std::getenv("ZOV_PROBE_LOG"))
                            std::fprintf(stderr, "late %.0f ms at %.3f: %s\n", by * 1000, clock.now(), said[shown].c_str());
                        ++late;
                        ++lateAfter[actBefore[shown]];
                    }
                    ++shown;
                }
            };
            r.s.run([&] {
                while (!events.empty() && events.begin()->first <= clock.now()) {
                    auto work = std::move(events.begin()->second);
                    events.erase(events.begin());
                    work();
                }
                track();
                return events.empty();
            }, t + 1 - clock.now());
            r.s.run([&] {
                track();
                return shown == said.size() && CaretScene::typed();
            }, 20);
            if (std::getenv("ZOV_PROBE_LOG") && lateBefore != late)
                for (const auto& line : r.s.log()) std::fprintf(stderr, "  %s\n", line.c_str());
            words += static_cast<int>(said.size());
            for (std::size_t i = shown; i < said.size(); ++i) ++lateAfter[actBefore[i]];
            late += static_cast<int>(said.size() - shown);
            auto want = said;
            want.insert(want.begin(), "note");
            auto have = fieldWords(r.s.scene.value());
            if (have != want) {
                ++wrong;
                std::sort(have.begin(), have.end());
                std::sort(want.begin(), want.end());
                lostOrDoubled += have != want ? 1 : 0;
                if (std::getenv("ZOV_PROBE_SHOW")) {
                    std::fprintf(stderr, "wrong: %s\n", json(r.s.scene.value()).dump().c_str());
                    if (std::getenv("ZOV_PROBE_LOG"))
                        for (const auto& line : r.s.log()) std::fprintf(stderr, "  %s\n", line.c_str());
                }
            }
        }
        std::printf("keys applied %d ms late, every ordinary key now and then: runs %d, words %d, late over 0.5 s %d (%.1f %%), latest %.0f ms, runs wrong %d (a word lost, doubled or broken %d)\n",
                    static_cast<int>(lag * 1000 + 0.5), runs, words, late, words ? 100.0 * late / words : 0.0, latest * 1000, wrong,
                    lostOrDoubled);
        if (std::getenv("ZOV_PROBE_SHOW"))
            for (const auto& [name, n] : lateAfter) std::printf("  late after %s: %d\n", name.c_str(), n);
        std::fflush(stdout);
    }
}

}  // namespace
}  // namespace zov::computer
