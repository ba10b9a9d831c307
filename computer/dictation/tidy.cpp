#include "computer/dictation/tidy.hpp"

#include "computer/bridge/file_namer.hpp"
#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/dictation/polish.hpp"
#include "computer/dictation/zov_dictation.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace zov::computer::DictationTidy {

using DictationContext::Style;

const std::string rules = R"RULES(You tidy up dictated speech. Reply with ONLY the tidied text and nothing else: no preamble, no quotes, no explanation.

Rules, in order of importance:
1. KEEP EVERYTHING THE SPEAKER SAID. Every sentence must survive, including any that come before or after a list. Never drop a clause, never summarise, never reword, never invent. You are punctuating and formatting, not editing.
2. Apply corrections. When the speaker changes their mind, keep ONLY what they settled on and delete what they retracted, along with the word that signalled it ("actually", "sorry", "no wait", "I mean", "scratch that").
3. Delete filler words: um, uh, er, like, you know, sort of, basically.
4. Say everything ONCE. If you turn part of what was said into a list, those items must NOT also remain in the paragraph above it. The lead-in keeps only the words that introduce the list, never the items themselves.
5. If the speaker lists items, put each on its own line:
   - Use "• " when the order does not matter.
   - Use "1. ", "2. " when the items are steps, a ranking, or the speaker numbered them out loud.
   - Use "a. " for sub-items under a numbered item, and "i. " for sub-items under those.
   Keep the lead-in sentence above the list, exactly as spoken.
6. Fix capitalisation and punctuation. Use commas, full stops and colons only. NEVER use an em dash or an en dash.

Examples:
Input: um so like lets meet today, actually tomorrow
Output: Let's meet tomorrow.

Input: hey torvin hope youre well when you go shopping i need apples potatoes and onions
Output: Hey Torvin, hope you're well. When you go shopping, I need:
• apples
• potatoes
• onions

Input: to deploy first run the tests then build the image then push it
Output: To deploy:
1. run the tests
2. build the image
3. push it

Input: okay im gonna try writing a document with voice that was awesome what i want is a list of what im covering im gonna cover how to work hands free how to set it up which is an all in one platform the second thing is how to use it as a founder and the third is how to use it as a sales team
Output: Okay, I'm gonna try writing a document with voice. That was awesome. What I want is a list of what I'm covering:
• how to work hands free
• how to set it up, which is an all in one platform
• how to use it as a founder
• how to use it as a sales team)RULES";

const std::string hostContext =
    "\n\nCONTEXT: the speaker is ADDING TO text they have already written, below between <<< >>>. Match its tone, "
    "register and formatting. DO NOT repeat, quote, summarise or continue it. Return ONLY the tidied version of the "
    "new speech.\n\n<<<\n";

const std::string onDeviceContext =
    "\n\nCONTEXT: the speaker is ADDING TO text they have already written, below between <<< >>>. Match its tone, "
    "register and formatting: if it is terse, be terse; if it uses bullets, use bullets; if it is formal, stay "
    "formal.\n\nDO NOT repeat, quote, summarise or continue the context in your reply. Return ONLY the tidied "
    "version of the new speech.\n\n<<<\n";

namespace {

const std::set<std::string>& expendable() {
    static const std::set<std::string> words = {
        "first", "second", "third",  "fourth", "fifth", "sixth", "then",  "next",  "also",
        "actually", "sorry", "wait", "scratch", "basically", "like", "really", "just", "okay",
        "well",  "yeah",  "kinda", "sorta",  "gonna", "here", "heres", "there"};
    return words;
}

const std::vector<std::string>& openers() {
    static const std::vector<std::string> list = {"here is", "here's",   "the tidied", "sure,",
                                                  "certainly", "i cannot", "i can't", "i'm sorry",
                                                  "it seems", "it looks like", "this text", "the text"};
    return list;
}

std::string instructions(Style style, const std::optional<std::string>& draft, const std::string& context) {
    std::string s = rules;
    if (!DictationContext::guidance(style).empty()) s += "\n\n" + DictationContext::guidance(style);
    if (draft && !draft->empty()) s += context + *draft + "\n>>>";
    return s;
}

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", s);
    return buf;
}

std::string counts(const std::string& heard, const std::string& answer, Style style) {
    return std::to_string(text::graphemeCount(heard)) + "\u2192" + std::to_string(text::graphemeCount(answer)) +
           " chars, " + DictationContext::name(style);
}

std::string joinFirst(const std::vector<std::string>& words, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < words.size() && i < n; ++i) out += (i ? ", " : "") + words[i];
    return out;
}

using Completion = std::function<void(std::optional<std::string>)>;

// The on-device request on a thread of its own; the answer comes back on the
// main queue. The watchdog cancels it after kWatchdog seconds.
template <class Token>
auto askModel(std::shared_ptr<LanguageModel> model, std::string instructionsText, std::string prompt, Token&& token) {
    return asio::async_initiate<Token, void(std::optional<std::string>)>(
        [](auto handler, std::shared_ptr<LanguageModel> model, std::string instructionsText, std::string prompt) {
            auto done = std::make_shared<decltype(handler)>(std::move(handler));
            CancellationToken cancel;
            auto watchdog = MainClock::shared()->after(kWatchdog, [cancel] { cancel.cancel(); });
            std::thread([done, model, instructionsText, prompt, cancel, watchdog] {
                std::optional<std::string> answer;
                try {
                    answer = text::trim(model->respondUntil(instructionsText, prompt, cancel));
                } catch (...) {
                    answer.reset();
                }
                asio::post(platform::dispatch::MainQueue::shared().executor(), [done, watchdog, answer] {
                    watchdog->cancel();
                    (*done)(answer);
                });
            }).detach();
        },
        token, std::move(model), std::move(instructionsText), std::move(prompt));
}

}  // namespace

bool onDeviceAvailable() { return sharedLanguageModel()->available(); }

void warm() {
    auto model = sharedLanguageModel();
    if (!model->available()) return;
    std::thread([model] {
        try {
            model->respond(rules, "warm up");
        } catch (...) {
        }
    }).detach();
}

std::set<std::string> contentWords(const std::string& input) {
    std::set<std::string> out;
    std::u32string piece;
    auto take = [&] {
        if (piece.size() >= 4) {
            std::string w = text::fromUtf32(piece);
            if (!expendable().count(w)) out.insert(w);
        }
        piece.clear();
    };
    for (char32_t c : text::toUtf32(text::toLower(input))) {
        if (text::isAlphanumeric(c)) piece += c;
        else take();
    }
    take();
    return out;
}

std::optional<std::string> rejection(const std::string& answer, const std::string& heard) {
    const auto answerCount = static_cast<long long>(text::graphemeCount(answer));
    const auto heardCount = static_cast<long long>(text::graphemeCount(heard));
    if (answer.empty()) return "empty";
    const long long cap = static_cast<long long>(static_cast<double>(heardCount) * 1.8) + 40;
    if (answerCount > cap)
        return "too long (" + std::to_string(answerCount) + " chars, cap " + std::to_string(cap) + ")";
    const long long floor = heardCount / 4;
    if (answerCount < floor)
        return "too short (" + std::to_string(answerCount) + " chars, floor " + std::to_string(floor) + ")";
    const auto answerWords = contentWords(answer), heardWords = contentWords(heard);
    std::vector<std::string> invented;
    std::set_difference(answerWords.begin(), answerWords.end(), heardWords.begin(), heardWords.end(),
                        std::back_inserter(invented));
    if (invented.size() >= 2) return "invented content (" + joinFirst(invented, 8) + ")";
    const std::string opening = text::toLower(text::trim(answer));
    for (auto& o : openers())
        if (opening.rfind(o, 0) == 0) return std::string("answered instead of tidying");
    if (heard.ends_with("?") && !answer.ends_with("?")) return std::string("answered a question instead of tidying it");
    if (heardWords.size() >= 8) {
        std::vector<std::string> lost;
        std::set_difference(heardWords.begin(), heardWords.end(), answerWords.begin(), answerWords.end(),
                            std::back_inserter(lost));
        const double kept = static_cast<double>(heardWords.size() - lost.size()) / static_cast<double>(heardWords.size());
        if (kept < 0.7) {
            char pct[16];
            std::snprintf(pct, sizeof pct, "%.0f", kept * 100);
            return std::string("dropped content (") + pct + "% kept, need 70%; lost: " + joinFirst(lost, 12) + ")";
        }
    }
    return std::nullopt;
}

asio::awaitable<std::optional<std::string>> viaClaude(std::string heard, Style style, std::optional<std::string> draft) {
    std::string system = instructions(style, draft, hostContext);
    std::string user = "Tidy this dictation:\n<dictation>\n" + heard + "\n</dictation>";
    auto answer = co_await ZovDictation::formatWithZovAI(system, user, DictationContext::name(style));
    if (!answer) co_return std::nullopt;
    std::string cleaned = *answer;
    for (const char* tag : {"<dictation>", "</dictation>"})
        for (std::size_t at; (at = cleaned.find(tag)) != std::string::npos;) cleaned.erase(at, std::strlen(tag));
    cleaned = text::trim(cleaned);
    if (cleaned.empty()) co_return std::nullopt;
    co_return cleaned;
}

asio::awaitable<std::optional<std::string>> onDevice(std::string heard, Style style, std::optional<std::string> draft) {
    co_return co_await askModel(sharedLanguageModel(), instructions(style, draft, onDeviceContext), heard,
                                asio::use_awaitable);
}

asio::awaitable<std::string> tidy(std::string raw, Style style, std::optional<std::string> draft, bool fast,
                                  bool startsSentence) {
    const std::string fallback = DictationPolish::polish(raw, startsSentence);
    const std::string heard = text::trim(raw);
    if (heard.empty()) co_return std::string();
    if (fast) {
        if (onDeviceAvailable()) {
            auto answer = co_await onDevice(heard, style, draft);
            if (answer && !rejection(*answer, heard)) co_return *answer;
        }
        co_return fallback;
    }
    auto clock = MainClock::shared();
    double start = clock->now();
    auto claude = co_await viaClaude(heard, style, draft);
    double took = clock->now() - start;
    if (claude) {
        auto reason = rejection(*claude, heard);
        if (!reason) {
            DictationLog::write("tidy ok with Claude in " + seconds(took) + "s (" + counts(heard, *claude, style) + ")",
                                {{"heard", heard}, {"wrote", *claude}});
            co_return *claude;
        }
        DictationLog::write("tidy (Claude) REJECTED after " + seconds(took) + "s \u2014 " + *reason + "; trying on-device",
                            {{"heard", heard}, {"Claude said", *claude}});
    } else {
        DictationLog::write("tidy: Claude unavailable after " + seconds(took) + "s; trying on-device");
    }
    if (!onDeviceAvailable()) {
        DictationLog::write("tidy: on-device model unavailable; using regex");
        co_return fallback;
    }
    start = clock->now();
    auto local = co_await onDevice(heard, style, draft);
    took = clock->now() - start;
    if (!local) {
        DictationLog::write("tidy got nothing back after " + seconds(took) + "s (timed out or errored); using regex");
        co_return fallback;
    }
    if (auto reason = rejection(*local, heard)) {
        DictationLog::write("tidy REJECTED after " + seconds(took) + "s \u2014 " + *reason + "; using regex",
                            {{"style", DictationContext::name(style)},
                             {"heard", heard},
                             {"model said", *local},
                             {"using instead", fallback}});
        co_return fallback;
    }
    DictationLog::write("tidy ok in " + seconds(took) + "s (" + counts(heard, *local, style) + ")",
                        {{"heard", heard}, {"wrote", *local}});
    co_return *local;
}

}  // namespace zov::computer::DictationTidy
