// Sweeps too long for CI (scripts/dictation-probes ends): the user's Return
// or Tab at the end of our words, another program taking the focus a
// moment, and one key after a final, at moments drawn from ZOV_PROBE_SEED.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace zov::computer {
namespace {

using namespace caret_test;

std::vector<std::string> endKeysSayings() {
    return {"salt and pepper orchid cedar and moss", "we have not met everybody here yet", "the kettle is on the stove",
            "see you there at the station tomorrow", "please send them the report before lunch", "thanks for the tea and the cake",
            "i will call you back in ten minutes", "the meeting moved to thursday afternoon"};
}

bool logsLine(const std::vector<std::string>& log, const std::string& start) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(start); });
}

// ZOV_PROBE_WHAT=lines: Return or Tab between two partials or 0-0.3 s after
// the final; runs whose words are not all there once and in order, or whose
// key's character is not there once with no separator of ours beside it,
// and runs with words left waiting. steal: another program focuses the
// other field for 5-150 ms, 0-0.5 s after a final; runs whose field is not
// what was said, runs whose letters elsewhere are not all named, the most
// letters elsewhere. after: one key (Return, Tab, Left then Right 0.1-0.3 s
// apart, a dead key) 0.1-0.3 s after a final; how much later than with no
// key our last key lands, the most and the runs over 0.3 s, and runs with
// words wrong.
TEST(Probe, DISABLED_KeysAtTheEndOfOurWords) {
    const int tries = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_TRIES", 40));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    const json field = plainField ? json{{"ranges", false}} : json::object();
    const char* whatEnv = std::getenv("ZOV_PROBE_WHAT");
    const std::string what = whatEnv && *whatEnv ? whatEnv : "lines";
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const auto said = endKeysSayings();
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12}) {
        int wrong = 0, waiting = 0, unnamed = 0, most = 0, over = 0;
        double worst = 0;
        if (what == "lines") {
            for (int i = 0; i < tries; ++i) {
                const std::string& words = said[static_cast<std::size_t>(pick(0, 7))];
                const bool tab = pick(0, 1) == 1;
                const auto w = wordsIn(words);
                const int at = pick(0, static_cast<int>(w.size()) - 1);  // 0: after the final
                OwnTextRun r("Note: ", "", false, lag, field);
                if (!r.anchored()) continue;
                auto press = [&] { r.s.scene.desktop->userKey(tab ? kTab : kReturn, 0, false, tab ? u"\t" : u"\n"); };
                std::string partial;
                for (std::size_t k = 0; k + 1 < w.size(); ++k) {
                    partial += (k ? " " : "") + w[k];
                    r.say(partial, false);
                    const double gap = real(0.15, 0.35);
                    if (static_cast<int>(k) + 1 == at) {
                        const double when = real(0, gap);
                        r.wait(when);
                        press();
                        r.wait(gap - when);
                    } else {
                        r.wait(gap);
                    }
                }
                r.say(words, true);
                if (at == 0) {
                    r.wait(real(0, 0.3));
                    press();
                }
                r.wait(2);
                r.s.run([] { return CaretScene::typed(); }, 30);
                r.wait(1);
                const std::string v = r.s.scene.value();
                const char c = tab ? '\t' : '\n';
                std::vector<std::string> want = {"note"};
                want.insert(want.end(), w.begin(), w.end());
                const bool right = wordsIn(v) == want && std::count(v.begin(), v.end(), c) == 1 &&
                                   v.find(std::string(" ") + c) == std::string::npos && v.find(std::string(1, c) + " ") == std::string::npos;
                const auto log = r.s.log();
                wrong += right ? 0 : 1;
                waiting += logsLine(log, "typing waits") || logsLine(log, "typing still waits") ? 1 : 0;
                if (!right && std::getenv("ZOV_PROBE_SHOW")) {
                    std::fprintf(stderr, "wrong: %s (key after partial %d)\n", json(v).dump().c_str(), at);
                    for (const auto& l : log) std::fprintf(stderr, "  %s\n", l.c_str());
                    std::string keys;
                    for (const auto& e : r.s.scene.desktop->eventLog()) {
                        if (e.value("type", "") == "user_key") keys += "[user]";
                        if (e.value("type", "") == "set" || e.value("type", "") == "replace_range") keys += "{" + e.dump() + "}";
                        if (e.value("type", "") == "key" && e.value("down", false)) keys += e.value("text", "").empty() ? "<" + std::to_string(e.value("code", 0)) + ">" : json(e.value("text", "")).dump();
                    }
                    std::fprintf(stderr, "  keys: %s\n", keys.c_str());
                }
            }
            std::printf("keys applied %d ms late, Return or Tab: runs %d, wrong %d, words waiting %d\n",
                        static_cast<int>(lag * 1000 + 0.5), tries, wrong, waiting);
        } else if (what == "steal") {
            const std::string line = "keys of ours landed outside the dictated words: \"";
            for (int i = 0; i < tries; ++i) {
                const std::string& words = said[static_cast<std::size_t>(pick(0, 7))];
                OwnTextRun r(kUser12, kTail56, false, lag, field);
                if (!r.anchored()) continue;
                r.say(words, true);
                const double at = real(0, 0.5);
                r.wait(at);
                auto& d = *r.s.scene.desktop;
                const std::string other = r.s.scene.value("other");
                d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
                const double away = real(0.005, 0.15);
                r.wait(away);
                d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
                r.wait(0.5);
                r.s.run([] { return CaretScene::typed(); }, 20);
                r.wait(3);
                const std::string sent = r.s.scene.value("other").substr(other.size());
                const std::string named = namedAfter(r.s.log(), line);
                const std::string v = r.s.scene.value();
                std::string low = v;
                for (auto& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                const bool right = low == "note: 12 34 " + words + kTail56;
                wrong += right ? 0 : 1;
                unnamed += named == sent ? 0 : 1;
                most = std::max(most, static_cast<int>(sent.size()));
                if ((!right || named != sent) && std::getenv("ZOV_PROBE_SHOW"))
                {
                    std::fprintf(stderr, "wrong: %s | other %s | named %s | at %.4f s, away %.4f s\n", json(v).dump().c_str(),
                                 json(sent).dump().c_str(), json(named).dump().c_str(), at, away);
                    for (const auto& l : r.s.log()) std::fprintf(stderr, "  %s\n", l.c_str());
                    std::string keys;
                    for (const auto& e : r.s.scene.desktop->eventLog()) {
                        if (e.value("type", "") == "set" && e.value("attribute", "") == "AXFocused") keys += "{focus " + e.value("element", "") + "}";
                        if (e.value("type", "") == "key" && e.value("down", false))
                            keys += e.value("text", "").empty() ? "<" + std::to_string(e.value("code", 0)) + ">" : json(e.value("text", "")).dump();
                    }
                    std::fprintf(stderr, "  keys: %s\n", keys.c_str());
                }
            }
            std::printf("keys applied %d ms late, focus away 5-150 ms: runs %d, field wrong %d, elsewhere not all named %d, most elsewhere %d\n",
                        static_cast<int>(lag * 1000 + 0.5), tries, wrong, unnamed, most);
        } else {
            const std::string words = "please send them the report before lunch today";
            auto finalThen = [&](const std::function<void(OwnTextRun&)>& key, std::string* have) {
                OwnTextRun r("Note: ", "", false, lag, field);
                if (!r.anchored()) return 0.0;
                const double at = r.s.scene.clock->now();
                r.s.speech->analyzer->result(words, true);
                if (key) key(r);
                double last = at;
                r.s.run([&] {
                    if (!CaretScene::typed()) last = r.s.scene.clock->now();
                    return r.s.scene.clock->now() - last > 1.5;
                }, 30);
                if (have) *have = r.s.scene.value();
                return last - at;
            };
            const double alone = finalThen(nullptr, nullptr);
            for (int i = 0; i < tries; ++i) {
                const int kind = pick(0, 3);
                const double when = real(0.1, 0.3), gap = real(0.1, 0.3);
                std::string have;
                const double t = finalThen([&](OwnTextRun& r) {
                    r.wait(when);
                    auto& d = *r.s.scene.desktop;
                    if (kind == 0) d.userKey(kReturn, 0, false, u"\n");
                    if (kind == 1) d.userKey(kTab, 0, false, u"\t");
                    if (kind == 2) {
                        d.userKey(kLeftArrow);
                        r.wait(gap);
                        d.userKey(kRightArrow);
                    }
                    if (kind == 3) d.userDeadKey(33);
                }, &have);
                worst = std::max(worst, t - alone);
                if (t - alone > 0.3 && std::getenv("ZOV_PROBE_SHOW"))
                    std::fprintf(stderr, "late: key %d at %.0f ms (gap %.0f ms): %.0f ms more\n", kind, when * 1000, gap * 1000, (t - alone) * 1000);
                over += t - alone > 0.3 ? 1 : 0;
                std::vector<std::string> want = {"note"};
                for (const auto& w : wordsIn(words)) want.push_back(w);
                wrong += wordsIn(have) == want ? 0 : 1;
            }
            std::printf("keys applied %d ms late, one key after a final: runs %d, no key %.0f ms, most later %.0f ms, over 300 ms %d, words wrong %d\n",
                        static_cast<int>(lag * 1000 + 0.5), tries, alone * 1000, worst * 1000, over, wrong);
        }
        std::fflush(stdout);
    }
}

}  // namespace
}  // namespace zov::computer
