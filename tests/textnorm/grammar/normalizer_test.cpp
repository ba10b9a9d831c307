// Written to spoken text through the built-in grammars, per language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "textnorm/grammar/grammar_normalizer.hpp"

namespace zov::textnorm {
namespace {

struct Case {
    const char* written;
    const char* spoken;
};

void expectSpoken(const char* lang, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(grammarNormalize(c.written, lang).value_or("<none>"), c.spoken) << c.written;
}

TEST(GrammarNormalize, EnglishNumbers) {
    expectSpoken("en", {
        {"I have 23 apples.", "I have twenty three apples."},
        {"0", "zero"},
        {"-42", "minus forty two"},
        {"1,234,567", "one million two hundred thirty four thousand five hundred sixty seven"},
        {"1000000", "one million"},
        {"18446744073709551615",
         "eighteen quintillion four hundred forty six quadrillion seven hundred forty four trillion seventy three "
         "billion seven hundred nine million five hundred fifty one thousand six hundred fifteen"},
        {"3.14", "three point one four"},
        {".5", "point five"},
        {"21st", "twenty first"},
        {"2nd", "second"},
        {"3rd", "third"},
        {"113th", "one hundred thirteenth"},
        {"1,000th", "one thousandth"},
        {"agent 007.", "agent zero zero seven."},
        {"pages 5-10", "pages five to ten"},
    });
}

TEST(GrammarNormalize, EnglishMoneyMeasuresTimesDates) {
    expectSpoken("en", {
        {"$5.50", "five dollars fifty cents"},
        {"$1", "one dollar"},
        {"$0.01", "one cent"},
        {"£3.99", "three pounds ninety nine pence"},
        {"€20", "twenty euros"},
        {"20 USD", "twenty dollars"},
        {"$2.5 million", "two point five million dollars"},
        {"It costs $3 and 1 cent.", "It costs three dollars and one cent."},
        {"5 kg", "five kilograms"},
        {"1 km", "one kilometer"},
        {"2.5 GHz", "two point five gigahertz"},
        {"50%", "fifty percent"},
        {"-5 °C", "minus five degrees celsius"},
        {"3:30 pm", "three thirty p m"},
        {"3:00", "three o'clock"},
        {"7am", "seven a m"},
        {"10:05", "ten oh five"},
        {"January 5, 2020", "january fifth twenty twenty"},
        {"5 March 1999", "the fifth of march nineteen ninety nine"},
        {"01/05/2020", "january fifth twenty twenty"},
        {"2021-12-25", "december twenty fifth twenty twenty one"},
        {"July 4, 2005", "july fourth two thousand five"},
        {"Sept. 11th", "september eleventh"},
        {"It is 3:30 pm on January 5, 2020.", "It is three thirty p m on january fifth twenty twenty."},
    });
}

TEST(GrammarNormalize, EnglishWordsAndPunctuation) {
    expectSpoken("en", {
        {"Hello, world!", "Hello, world!"},
        {"(hello)", "(hello)"},
        {"He said \"hi\" to me.", "He said \"hi\" to me."},
        {"  spaced  out  ", "spaced out"},
        {"don't stop", "don't stop"},
        {"naïve café", "naïve café"},
    });
}

TEST(GrammarNormalize, OtherLanguagesReadNumbersAndKeepWords) {
    expectSpoken("de", {
        {"Ich habe 23 Äpfel.", "Ich habe dreiundzwanzig Äpfel."},
        {"1.234.567", "eine Million zweihundertvierunddreißigtausendfünfhundertsiebenundsechzig"},
        {"101", "einhunderteins"},
        {"21000", "einundzwanzigtausend"},
        {"2000000000", "zwei Milliarden"},
        {"3,14", "drei Komma eins vier"},
        {"-5", "minus fünf"},
    });
    expectSpoken("es", {
        {"Tengo 21 años.", "Tengo veintiún años."},
        {"1.000.000", "un millón"},
        {"21000", "veintiún mil"},
        {"1000000000", "mil millones"},
        {"100", "cien"},
        {"101", "ciento uno"},
        {"2001000", "dos millones mil"},
        {"3,14", "tres coma uno cuatro"},
    });
    expectSpoken("fr", {
        {"J'ai 80 ans.", "J'ai quatre-vingts ans."},
        {"71", "soixante et onze"},
        {"81", "quatre-vingt-un"},
        {"200", "deux cents"},
        {"200000", "deux cent mille"},
        {"1 000 000", "un million"},
        {"3,14", "trois virgule un quatre"},
    });
    expectSpoken("hi", {
        {"मेरे पास 23 सेब हैं।", "मेरे पास तेईस सेब हैं।"},
        {"1,00,000", "एक लाख"},
        {"१२३", "एक सौ तेईस"},
        {"3.5", "तीन दशमलव पाँच"},
        {"10000000", "एक करोड़"},
        // Post-processing puts the danda back against its word.
        {"यह है ।", "यह है।"},
    });
    expectSpoken("ja", {
        {"私は23歳です。", "私は二十三歳です。"},
        {"10000", "一万"},
        {"1,000", "千"},
        {"３５", "三十五"},
        {"3.14", "三点一四"},
    });
    expectSpoken("zh", {
        {"我有23个苹果。", "我有二十三个苹果。"},
        {"10005", "一万零五"},
        {"10500", "一万零五百"},
        {"100001000", "一亿零一千"},
        {"110", "一百一十"},
        {"-5", "负五"},
        {"2.05", "二点零五"},
    });
}

TEST(GrammarNormalize, AcceptsOnlyTheSevenCodes) {
    for (const char* lang : {"EN", "english", "en-US", "e", "", "xx"}) EXPECT_FALSE(grammarNormalize("5", lang)) << lang;
    EXPECT_FALSE(isGrammarLanguage(std::string_view("en\0", 3)));
}

TEST(GrammarNormalize, EmptyTextComesBackEmpty) {
    for (const char* lang : {"en", "de", "es", "fr", "hi", "ja", "zh"}) EXPECT_EQ(grammarNormalize("", lang), "") << lang;
}

TEST(GrammarNormalize, TextWithoutAnalysisComesBackByteForByte) {
    // White space alone, and bytes that are not UTF-8, have no analysis.
    EXPECT_EQ(grammarNormalize("   ", "en"), "   ");
    EXPECT_EQ(grammarNormalize(" \xFF 5 ", "en"), " \xFF 5 ");
}

// A long text reads as its sentences one by one, whatever its length: in
// English the white space between them becomes one space, in Japanese and
// Mandarin it stays as written, and no token is cut.
TEST(GrammarNormalize, LongTextsReadAsTheirSentencesOneByOne) {
    struct Language {
        const char* code;
        std::vector<std::string> sentences, gaps;
        bool keepsGaps;
    };
    const std::vector<Language> languages{
        {"en", {"I have 23 apples and $5.50 on May 5.", "Call 555-123-4567 now!", std::string(120, '9') + " left.",
                "It weighs 2.5 kg, 21% more."}, {" ", "\n", "  \t"}, false},
        {"de", {"Am 3. Mai kostete es 5,50 €.", "Es waren 1.234 Besucher."}, {" ", "\n"}, false},
        {"ja", {"私は23歳です。", "Nara Kobe 5kg。", "今日は静かな一日でした。"}, {" ", "\n", " \n"}, true},
        {"zh", {"我有23个苹果。", "Nara Kobe 5kg。", "今天天气很好。"}, {" ", "\n", ""}, true},
    };
    for (const auto& L : languages) {
        std::vector<std::string> spoken;
        for (const auto& s : L.sentences) spoken.push_back(grammarNormalize(s, L.code).value());
        std::string written, expected;
        for (std::size_t i = 0; written.size() < 5000; ++i) {
            const std::string gap = i ? L.gaps[i % L.gaps.size()] : "";
            written += gap + L.sentences[i % L.sentences.size()];
            expected += (L.keepsGaps ? gap : (i ? " " : "")) + spoken[i % spoken.size()];
        }
        EXPECT_EQ(grammarNormalize(written, L.code), expected) << L.code;
    }

    // A number and its unit, and two Latin words, around any byte of a long
    // sentence are read together.
    for (std::size_t fill = 1000; fill < 1030; fill += 3) {
        std::string words;
        while (words.size() < fill) words += "and ";
        const auto en = grammarNormalize(words + "5 kg of it", "en").value();
        EXPECT_EQ(en.substr(en.size() - 20), "five kilograms of it") << fill;
        for (const char* lang : {"ja", "zh"}) {
            const auto out = grammarNormalize(words + "Nara Kobe", lang).value();
            EXPECT_EQ(out.substr(out.size() - 10), " Nara Kobe") << lang << fill;
        }
    }

    // No white space in the whole text: still read, in full.
    std::string list;
    for (int i = 0; i < 3000; ++i) list += i ? ",7" : "7";
    const auto out = grammarNormalize(list, "en").value();
    EXPECT_EQ(out.size(), 3000 * std::string("seven,").size() - 1);

    // A megabyte of mixed sentences: read in full, each sentence as alone.
    const auto& mixed = languages[0].sentences;
    std::vector<std::string> mixedSpoken;
    for (const auto& m : mixed) mixedSpoken.push_back(grammarNormalize(m, "en").value());
    std::string megabyte, megabyteSpoken;
    for (std::size_t i = 0; megabyte.size() < (1u << 20); ++i) {
        megabyte += (i ? " " : "") + mixed[i % mixed.size()];
        megabyteSpoken += (i ? " " : "") + mixedSpoken[i % mixed.size()];
    }
    EXPECT_EQ(grammarNormalize(megabyte, "en"), megabyteSpoken);
}

bool hasAsciiDigit(const std::string& s) { return s.find_first_of("0123456789") != std::string::npos; }

// A token no field order of which the verbalizer takes (a fraction such as
// these, while a grammar cannot say it) comes back as written, and every
// other number of the text is read.
TEST(GrammarNormalize, OneOddTokenLeavesOnlyItselfUnread) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> languages{
        {"en", {"I paid $5 on May 3.", "It weighs 2.5 kg, 21% more.", "We met 12 friends at 7am.", "Call me at 3:30 pm."}},
        {"de", {"Am 3. Mai kostete es 5,50 €.", "Es waren 1.234 Besucher.", "Er lief 12 km in 2 Stunden."}},
        {"es", {"Pagué 5,50 € por 2 kg.", "Vinieron 1.234 personas.", "Corrió 12 km a las 14:30."}},
        {"fr", {"J'ai payé 5,50 € pour 2 kg.", "Il y avait 1 234 personnes.", "Il a couru 12 km."}},
        {"hi", {"₹250 में 5kg चावल मिला।", "मैंने 12 किताबें पढ़ीं।"}},
        {"ja", {"私は23歳です。", "¥500で5kgを買った。", "12人が来た。"}},
        {"zh", {"我有23个苹果。", "用¥500买了5kg。", "12个人来了。"}},
    };
    const std::vector<std::string> odd{"120/80", "125/3", "100/100", "256/9"};
    std::mt19937 rng(7919);
    for (const auto& [lang, sentences] : languages) {
        for (const auto& s : sentences) ASSERT_FALSE(hasAsciiDigit(grammarNormalize(s, lang).value())) << lang << ": " << s;
        for (int round = 0; round < 6; ++round) {
            const std::string& token = odd[rng() % odd.size()];
            std::vector<std::string> parts;
            for (int i = 0; i < 5; ++i) parts.push_back(sentences[rng() % sentences.size()]);
            parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(rng() % (parts.size() + 1)),
                         std::string(rng() % 2 ? "Blood pressure " : "x ") + token + ".");
            std::string text;
            for (const auto& p : parts) text += (text.empty() ? "" : " ") + p;
            std::string spoken = grammarNormalize(text, lang).value();
            SCOPED_TRACE(std::string(lang) + ": " + text + " -> " + spoken);
            // Read or kept whole, the odd token is the only place digits stay.
            for (std::size_t at; (at = spoken.find(token)) != std::string::npos;) spoken.erase(at, token.size());
            EXPECT_FALSE(hasAsciiDigit(spoken));
        }
    }
}

// The spacing and punctuation steps look at one sentence at a time: a text
// reads as its sentences read one by one, in random mixes of sentences whose
// marks (hyphens, dashes, brackets) would otherwise be counted together. The
// full-width marks and the danda end a sentence too: a comma or colon a
// number consumes in one sentence must not keep a stray space before a mark
// of the next from being put back ("5 ,6", "2 :3").
TEST(GrammarNormalize, ATextReadsAsItsSentencesOneByOne) {
    struct Language {
        const char* code;
        const char* joiner;  // between sentences
        std::vector<std::string> sentences;
    };
    const std::vector<Language> languages{
        {"en", " ", {"A well-known brand.", "Pages 5-10.", "I paid $5 on May 3.", "It is (really) 3:30 pm!", "Is it 2.5 kg?",
                     "A so-called \"deal\" - or not.", "Call 555-123-4567 now!", "The 1990s, e.g. 21% more."}},
        {"de", " ", {"Ein T-Shirt.", "Es kostet 20-30 €.", "Am 3. Mai kostete es 5,50 €.", "Wie viel (ungefähr) kostet es?",
                     "Ein sog. \"Angebot\" - oder nicht.", "Es waren 1.234 Besucher!", "Die E-Mail kam um 14:30 Uhr."}},
        {"ja", "", {"有名なブランドです。", "5-10ページを読んで！", "¥500で5kgを買った。", "本当に3:30ですか？", "約1,234人が来た！",
                    "比は2 :3ですか？", "答えは5 ,6です！", "COVID-19の話です。"}},
        {"zh", "", {"这是一个知名品牌。", "读5-10页！", "用¥500买了5kg。", "真的是3:30吗？", "约1,234人来了！", "比例是2 :3吗？",
                    "答案是5 ,6！", "关于COVID-19。"}},
        {"hi", " ", {"यह एक जाना-माना ब्रांड है।", "पेज 5-10 पढ़ो।", "मैंने ₹250 में 5kg चावल खरीदा।", "क्या यह (सच में) 3:30 बजे है?",
                     "मुझे 12 किताबें मिलीं!", "एक तथाकथित \"सौदा\" - या नहीं।", "1990 के दशक में, 21% ज़्यादा॥",
                     "वह 3 बजे आया — फिर चला गया।"}},
    };
    std::mt19937 rng(8);
    for (const auto& L : languages) {
        std::vector<std::string> spoken;
        for (const auto& s : L.sentences) spoken.push_back(grammarNormalize(s, L.code).value());
        for (int round = 0; round < 40; ++round) {
            std::string text, expected;
            for (int i = 2 + static_cast<int>(rng() % 6); i > 0; --i) {
                const std::size_t k = rng() % L.sentences.size();
                text += (text.empty() ? "" : L.joiner) + L.sentences[k];
                expected += (expected.empty() ? "" : L.joiner) + spoken[k];
            }
            EXPECT_EQ(grammarNormalize(text, L.code), expected) << L.code << ": " << text;
        }
    }
}

// Run in a fresh process, so that nothing else has loaded a grammar yet.
TEST(GrammarLoadingDeathTest, FirstCallsLoadOnlyTheirLanguageOnceAcrossThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([] { (void)grammarNormalize("Tengo 21 años.", "es"); });
            for (auto& t : threads) t.join();
            (void)grammarNormalize("3", "es");
            bool ok = grammarLoadCount("es_classify.fst") == 1 && grammarLoadCount("es_verbalize.fst") == 1;
            for (const char* other : {"en_classify.fst", "en_postprocess.fst", "de_classify.fst", "ja_verbalize.fst",
                                      "hi_postprocess.fst", "zh_classify.fst"})
                ok = ok && grammarLoadCount(other) == 0;
            (void)grammarNormalize("5", "ja");
            ok = ok && grammarLoadCount("ja_classify.fst") == 1 && grammarLoadCount("ja_verbalize.fst") == 1 &&
                 grammarLoadCount("en_classify.fst") == 0;
            // A text with no analysis still loads every grammar of its language.
            (void)grammarNormalize("   ", "en");
            ok = ok && grammarLoadCount("en_postprocess.fst") == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zov::textnorm
