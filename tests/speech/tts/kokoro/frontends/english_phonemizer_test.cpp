#include "speech/tts/kokoro/frontends/english/english_phonemizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "speech/tts/kokoro/frontends/english/british_fallback.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"
#include "tests/speech/tts/kokoro/frontends/cmu_lexicon.hpp"

namespace zov::speech {
namespace {

LexiconTable tableOf(const std::map<std::string, std::string>& words) {
    LexiconTable t;
    for (const auto& [w, p] : words) {
        std::vector<std::string> tokens;
        if (!p.empty()) tokens.push_back(p);
        t[w] = tokens;
    }
    return t;
}

KokoroAneEnglishPhonemizer smallPhonemizer(bool british = false) {
    KokoroAneEnglishPhonemizer p;
    p.wordToPhonemes = tableOf({{"hello", "həlˈO"}, {"world", "wˈɜɹld"}, {"us", "ˈʌs"}, {"cat", "kˈæt"},
                                {"dog", "dˈɔɡ"}, {"church", "ʧˈɜɹʧ"}, {"well", "wˈɛl"}, {"known", "nˈOn"},
                                {"don't", "dˈOnt"}, {"'twas", "twˈʌz"}, {"hi", "hˈI"}, {"nasa", "nˈæsə"},
                                {"mother-in-law", "mˈʌðəɹɪnlˌɔ"}, {"silent", ""}});
    p.caseSensitiveWordToPhonemes = tableOf({{"U", "jˈu"}, {"S", "ˈɛs"}, {"F", "ˈɛf"}, {"B", "bˈi"}, {"I", "ˈI"},
                                             {"NASA", "nˈæsə"}});
    p.customLexicon = {{"kokoro", "kəkˈɔɹO"}};
    p.allowedPunctuation = {",", "!", "?", "(", ")", "'"};
    p.british = british;
    return p;
}

// A table fallback that records every key it is asked for.
struct RecordingFallback {
    std::map<std::string, std::vector<std::string>> answers;
    std::vector<std::string> calls;
    std::string failOn;
    KokoroAneEnglishPhonemizer::Fallback fn() {
        return [this](const std::string& key) -> std::optional<std::vector<std::string>> {
            calls.push_back(key);
            if (key == failOn) throw std::runtime_error("model exploded");
            const auto it = answers.find(key);
            if (it == answers.end()) return std::nullopt;
            return it->second;
        };
    }
};

TEST(KokoroAneEnglishPhonemizer, ResolvesWordsInOrderOfTheRules) {
    struct Row {
        const char* text;
        const char* expected;
        std::vector<std::string> fallbackCalls;
        bool british = false;
    };
    const Row rows[] = {
        {"Hello, world!", "həlˈO, wˈɜɹld!", {}},
        {"(Hi)", "( hˈI)", {}},
        {"hello - world -- hi", "həlˈO wˈɜɹld hˈI", {}},
        {"hello # & world", "həlˈO wˈɜɹld", {}},
        {"don’t don't", "dˈOnt dˈOnt", {}},
        {"'Twas", "twˈʌz", {}},
        {"'hello'", "' həlˈO'", {}},
        {"US us", "jˈu ˈɛs ˈʌs", {}},
        {"FBI Fbi", "ˈɛf bˈi ˈI fbˈi", {"fbi"}},
        {"NASA", "nˈæsə", {}},
        {"cat's dog's church's", "kˈæts dˈɔɡz ʧˈɜɹʧᵻz", {}},
        {"church's", "ʧˈɜɹʧɪz", {}, true},
        {"well-known", "wˈɛl nˈOn", {}},
        {"hello well-knowx", "həlˈO", {"knowx", "wellknowx"}},
        {"John's", "ʤˈɑnz", {"john's"}},
        {"Kokoro kokoro", "kəkˈɔɹO kəkˈɔɹO", {}},
        {"mother-in-law's", "mˈʌðəɹɪnlˌɔz", {}},
        {"?!", "?!", {}},
        {"  hello\u3000\n", "həlˈO", {}},
        {"silent hello", "həlˈO", {"silent"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        RecordingFallback fb;
        fb.answers = {{"fbi", {"fb", "ˈi"}}, {"john's", {"ʤˈɑnz"}}};
        EXPECT_EQ(smallPhonemizer(r.british).phonemize(r.text, fb.fn()), r.expected);
        EXPECT_EQ(fb.calls, r.fallbackCalls);
    }
}

std::string failureText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "(no error)";
}

TEST(KokoroAneEnglishPhonemizer, EmptyInputsNothingResolvedAndFallbackFailures) {
    const auto p = smallPhonemizer();
    RecordingFallback fb;
    EXPECT_EQ(failureText([&] { p.phonemize("  \n", fb.fn()); }), "KokoroAne input processing failed: (empty input)");
    EXPECT_EQ(failureText([&] { p.phonemize("", fb.fn()); }), "KokoroAne input processing failed: (empty input)");
    EXPECT_EQ(failureText([&] { p.phonemize(" zzz # ", fb.fn()); }),
              "KokoroAne input processing failed: produced no phonemes for input 'zzz #'");
    fb.failOn = "qqq";
    EXPECT_EQ(failureText([&] { p.phonemize("hello world qqq hi", fb.fn()); }), "other: model exploded");
    // Invalid UTF-8 is read with a replacement character, never a crash.
    EXPECT_EQ(p.phonemize("hello \xff world", fb.fn()), "həlˈO wˈɜɹld");

    // Without lexicons (cache unavailable) everything goes to the fallback, compounds piece by piece.
    KokoroAneEnglishPhonemizer bare;
    RecordingFallback all;
    all.answers = {{"x", {"ˈɛks"}}, {"ray", {"ɹˈA"}}, {"us", {"ˈʌs"}}};
    EXPECT_EQ(bare.phonemize("x-ray US", all.fn()), "ˈɛks ɹˈA ˈʌs");
    EXPECT_EQ(all.calls, (std::vector<std::string>{"x", "ray", "us"}));
}

TEST(KokoroAneEnglishPhonemizer, StaticHelpers) {
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("don't o'clock dogs' 'em, 'hello' well-known mp3 - x"),
              (std::vector<std::string>{"don't", "o'clock", "dogs", "'", "'em", ",", "'", "hello", "'", "well-known",
                                        "mp3", "-", "x"}));
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeKey("Well-Known!"), "wellknown");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeKey("Café's"), "café's");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeApostrophes("Don\u2019t \u2018x\u02BC"), "Don't 'x'");
    const std::tuple<const char*, bool, const char*> clitics[] = {
        {"kˈæt", false, "s"}, {"wˈɪθ", false, "s"}, {"ʧˈɜɹʧ", false, "ᵻz"}, {"ʧˈɜɹʧ", true, "ɪz"},
        {"dˈɔɡ", false, "z"}, {"", false, "z"},     {"ʤˈʌʤ", false, "ᵻz"}};
    for (const auto& [phonemes, british, ending] : clitics)
        EXPECT_EQ(KokoroAneEnglishPhonemizer::clitic(phonemes, british), ending) << phonemes;
}

// On the CMU dictionary with its possessive entries removed, the ending the
// phonemizer gives "<word>'s" agrees with the dictionary's own possessive.
TEST(KokoroAneEnglishPhonemizer, PossessiveEndingsAgreeWithTheCmuDictionary) {
    const auto entries = test::cmuEntries();
    ASSERT_GT(entries.size(), 100000u) << "pocketsphinx-en-us missing";
    KokoroAneEnglishPhonemizer p;
    std::vector<const test::CmuEntry*> possessives;
    std::map<std::string, std::vector<std::string>> baseEntries;
    for (const auto& e : entries) {
        if (e.word.size() > 2 && e.word.ends_with("'s")) possessives.push_back(&e);
        else if (p.wordToPhonemes.emplace(e.word, test::toTokens(e.phones)).second) baseEntries.emplace(e.word, e.phones);
    }
    std::size_t checked = 0, agreed = 0;
    std::vector<std::string> disagreements;
    RecordingFallback fb;
    for (const auto* e : possessives) {
        const std::string base = e->word.substr(0, e->word.size() - 2);
        const auto b = p.wordToPhonemes.find(base);
        if (b == p.wordToPhonemes.end() || b->second.empty()) continue;
        // The dictionary's ending: what its possessive adds to the base's first pronunciation.
        const auto& base_phones = baseEntries.at(base);
        const auto& phones = e->phones;
        if (phones.size() <= base_phones.size() || !std::equal(base_phones.begin(), base_phones.end(), phones.begin()))
            continue;
        const std::vector<std::string> added(phones.begin() + static_cast<long>(base_phones.size()), phones.end());
        std::string expected;
        if (added == std::vector<std::string>{"S"}) expected = "s";
        else if (added == std::vector<std::string>{"Z"}) expected = "z";
        else if (added.size() == 2 && added[1] == "Z" && (added[0].starts_with("AH") || added[0].starts_with("IH")))
            expected = "ᵻz";
        else continue;
        const std::string out = p.phonemize(e->word, fb.fn());
        std::string joinedBase;
        for (const auto& t : b->second) joinedBase += t;
        ++checked;
        const std::string ending = out.substr(std::min(out.size(), joinedBase.size()));
        if (out.starts_with(joinedBase) && ending == expected) ++agreed;
        else if (disagreements.size() < 25) disagreements.push_back(e->word + " -> " + out + " (dictionary ending " + expected + ")");
    }
    EXPECT_TRUE(fb.calls.empty());
    ASSERT_GT(checked, 2000u);
    const double share = static_cast<double>(agreed) / static_cast<double>(checked);
    std::string listed;
    for (const auto& d : disagreements) listed += "  " + d + "\n";
    EXPECT_GE(share, 0.97) << agreed << " of " << checked << " agree; some disagreements:\n" << listed;
    RecordProperty("agreement", std::to_string(share));
}

TEST(KokoroAneEnglishPhonemizer, BritishFallbackRewritesTheModelsWords) {
    // The British caller's fallback: the model's American tokens, rewritten.
    KokoroAneEnglishPhonemizer p = smallPhonemizer(true);
    RecordingFallback american;
    american.answers = {{"water", {"wˈɑɾəɹ"}}, {"car", {"kˈɑɹ"}}};
    auto british = [&](const std::string& key) -> std::optional<std::vector<std::string>> {
        auto tokens = american.fn()(key);
        if (!tokens) return std::nullopt;
        std::string joined;
        for (const auto& t : *tokens) joined += t;
        return std::vector<std::string>{MisakiBritishFallback::fromAmerican(joined)};
    };
    EXPECT_EQ(p.phonemize("water car, world", british), "wˈɒtə kˈɑː, wˈɜɹld");
}

}  // namespace
}  // namespace zov::speech
