// The grammars' number words beside two independent spell-outs: ICU's
// rule-based formatter in all seven languages, and num2words where it
// covers the language (skipped when it is not installed). Both sides are
// compared after one normalisation (hyphens and soft hyphens as spaces,
// commas and "and" between number words dropped, white space collapsed);
// the few conventions in which a reference and the grammars knowingly part
// are in `kConventions`, each rewritten into our form before comparing.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/number_words_reference.hpp"
#include "textnorm/grammar/grammar_normalizer.hpp"

namespace zov::textnorm {
namespace {

struct Convention {
    const char* lang;
    const char* reference;  // as the reference writes it
    const char* ours;
    const char* why;
};

const Convention kConventions[] = {
    {"ja", "〇", "零", "zero inside a number written 零, as the digit readers write it"},
    {"zh", "〇", "零", "zero inside a number written 零, as the digit readers write it"},
    {"hi", "पन्द्रह", "पंद्रह", "the nasal written with the anusvara"},
    {"hi", "चौवालीस", "चवालीस", "a spelling variant of 44"},
    {"hi", "उनासी", "उन्यासी", "a spelling variant of 79"},
    {"hi", "पंचानबे", "पचानबे", "a spelling variant of 95"},
    {"de", "einhundertste", "hundertste", "the hundredth said without \"ein\""},
    {"es", "decimoprimero", "undécimo", "the traditional forms of 11th and 12th"},
    {"es", "decimosegundo", "duodécimo", "the traditional forms of 11th and 12th"},
    {"fr", "quatre-vingtsième", "quatre-vingtième", "num2words keeps the plural s of quatre-vingts before -ième"},
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

std::string normalised(std::string s) {
    s = replaceAll(replaceAll(s, "-", " "), ",", "");
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    s = replaceAll(" " + s + " ", " and ", " ");
    std::string out;
    for (char c : s)
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string withConventions(const std::string& lang, std::string reference) {
    reference = replaceAll(reference, "\xC2\xAD", "");  // soft hyphens
    for (const auto& c : kConventions)
        if (lang == c.lang) reference = replaceAll(reference, c.reference, c.ours);
    return reference;
}

// The written suffix of an ordinal ("@" in a written form).
std::string ordinalSuffix(const std::string& lang, int n) {
    if (lang == "en") return n % 100 / 10 == 1 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    if (lang == "fr") return n == 1 ? "er" : "e";
    if (lang == "hi") return n == 1 ? "ला" : n == 2 || n == 3 ? "रा" : n == 4 ? "था" : n == 6 ? "ठा" : "वाँ";
    return "";
}

// `written` with "#" as the numeral and "@" as the ordinal suffix; `said`
// with "{}" as the reference's words.
std::string writtenForm(const std::string& lang, const std::string& written, int n) {
    return replaceAll(replaceAll(written, "#", std::to_string(n)), "@", ordinalSuffix(lang, n));
}

std::vector<int> samples(const std::string& kind) {
    if (kind == "year") return {1066, 1100, 1905, 1994, 2000, 2005, 2015, 2024};
    if (kind == "ordinal") return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 20, 21, 22, 23, 30, 42, 55, 71, 80, 99, 100};
    std::vector<int> n;
    for (int k = 0; k <= 100; ++k) n.push_back(k);
    for (int k : {115, 200, 999, 1000, 1001, 1100, 1234, 1999, 2021, 10001, 21000, 100000, 123456, 999999, 1000000,
                  1000001, 2500000, 12345678, 123456789, 1000000000})
        n.push_back(k);
    return n;
}

// One class in one language: how it is written, and where the reference's
// words go in what the grammars say.
struct Sample {
    const char* lang;
    const char* kind;  // "cardinal", "ordinal", "year"
    const char* source;  // ICU rule set or num2words converter
    const char* written;
    const char* said;
};

void expectAgreement(const Sample& s, const std::map<int, std::string>& reference) {
    ASSERT_FALSE(reference.empty()) << s.lang << " " << s.source;
    for (const auto& [n, words] : reference) {
        const std::string written = writtenForm(s.lang, s.written, n);
        const std::string expected = replaceAll(s.said, "{}", withConventions(s.lang, words));
        EXPECT_EQ(normalised(grammarNormalize(written, s.lang).value_or("<none>")), normalised(expected))
            << s.lang << " " << s.kind << " (" << s.source << "): " << written;
    }
}

std::string icuSpellOut(const std::string& lang, const std::string& ruleSet, int n) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, icu::Locale(lang.c_str()), status);
    format.setDefaultRuleSet(icu::UnicodeString::fromUTF8(ruleSet), status);
    if (U_FAILURE(status)) return "";
    icu::UnicodeString out;
    format.format(static_cast<int64_t>(n), out);
    std::string s;
    return out.toUTF8String(s);
}

TEST(GrammarReferences, AgreeWithIcuSpellOut) {
    // French years are said as numbers ("mille neuf cent"), Japanese years too
    // (the year rule sets read them in hundreds and digit by digit).
    const Sample samplesTable[] = {
        {"en", "cardinal", "%spellout-numbering", "#", "{}"},
        {"en", "ordinal", "%spellout-ordinal", "#@", "{}"},
        {"en", "year", "%spellout-numbering-year", "in #", "in {}"},
        {"en", "year", "%spellout-numbering-year", "#-#", "{} to {}"},
        {"de", "cardinal", "%spellout-numbering", "#", "{}"},
        {"de", "ordinal", "%spellout-ordinal", "Der #. Platz", "Der {} Platz"},
        {"de", "year", "%spellout-numbering-year", "im Jahr #", "im Jahr {}"},
        {"de", "year", "%spellout-numbering-year", "#-#", "{} bis {}"},
        {"es", "cardinal", "%spellout-numbering", "#", "{}"},
        {"es", "ordinal", "%spellout-ordinal-masculine", "#.º", "{}"},
        {"es", "ordinal", "%spellout-ordinal-masculine", "#.ᵒ", "{}"},
        {"es", "year", "%spellout-numbering-year", "en #", "en {}"},
        {"fr", "cardinal", "%spellout-numbering", "#", "{}"},
        {"fr", "ordinal", "%spellout-ordinal-masculine", "#@", "{}"},
        {"fr", "year", "%spellout-numbering", "en #", "en {}"},
        {"hi", "cardinal", "%spellout-numbering", "#", "{}"},
        {"hi", "ordinal", "%spellout-ordinal-masculine", "#@", "{}"},
        {"hi", "year", "%spellout-numbering-year", "सन् #", "सन् {}"},
        {"hi", "year", "%spellout-numbering-year", "#-#", "{} से {}"},
        {"ja", "cardinal", "%spellout-numbering", "#", "{}"},
        {"ja", "ordinal", "%spellout-ordinal", "第#", "{}"},
        {"ja", "year", "%spellout-numbering", "#年", "{}年"},
        {"zh", "cardinal", "%spellout-numbering", "#", "{}"},
        {"zh", "ordinal", "%spellout-ordinal", "第#", "{}"},
        {"zh", "year", "%spellout-numbering-year", "#年", "{}年"},
    };
    for (const auto& s : samplesTable) {
        std::map<int, std::string> reference;
        for (int n : samples(s.kind)) {
            // Hindi says the years 1100-1999 in hundreds ("उन्नीस सौ चौरानबे"):
            // the reference's words for the two halves, joined by सौ.
            if (std::string(s.lang) == "hi" && std::string(s.kind) == "year" && n >= 1100 && n < 2000)
                reference[n] = icuSpellOut("hi", "%spellout-numbering", n / 100) + " सौ" +
                               (n % 100 ? " " + icuSpellOut("hi", "%spellout-numbering", n % 100) : "");
            else
                reference[n] = icuSpellOut(s.lang, s.source, n);
            ASSERT_FALSE(reference[n].empty()) << s.lang << " has no rule set " << s.source;
        }
        expectAgreement(s, reference);
    }
}

// num2words's words for `numbers`, or nothing when it is not installed.
std::map<int, std::string> num2words(const std::string& lang, const std::string& converter, const std::vector<int>& numbers) {
    std::string list;
    for (int n : numbers) list += (list.empty() ? "" : ",") + std::to_string(n);
    const std::string script = "from num2words import num2words\n"
                               "for n in [" + list + "]:\n"
                               "    print('%d\\t%s' % (n, num2words(n, lang='" + lang + "', to='" + converter + "')))\n";
    std::map<int, std::string> words;
    for (const auto& [n, w] : zov::test::pythonNumberWords(script)) words[static_cast<int>(n)] = w;
    return words;
}

TEST(GrammarReferences, AgreeWithNum2words) {
    if (std::system("/usr/bin/python3 -c 'import num2words' >/dev/null 2>&1") != 0) GTEST_SKIP() << "num2words is not installed";
    // num2words has no Hindi or Mandarin. Its Spanish is left out: it writes
    // "dieciseis", "veintiuno mil" and "quadragésimo"; its Japanese years are
    // era names.
    const Sample samplesTable[] = {
        {"en", "cardinal", "cardinal", "#", "{}"},
        {"en", "ordinal", "ordinal", "#@", "{}"},
        {"en", "year", "year", "in #", "in {}"},
        {"de", "cardinal", "cardinal", "#", "{}"},
        {"de", "ordinal", "ordinal", "Der #. Platz", "Der {} Platz"},
        {"de", "year", "year", "im Jahr #", "im Jahr {}"},
        {"fr", "cardinal", "cardinal", "#", "{}"},
        {"fr", "ordinal", "ordinal", "#@", "{}"},
        {"fr", "year", "year", "en #", "en {}"},
        {"ja", "cardinal", "cardinal", "#", "{}"},
        {"ja", "ordinal", "ordinal", "#番目", "{}"},
    };
    for (const auto& s : samplesTable) expectAgreement(s, num2words(s.lang, s.source, samples(s.kind)));
}

}  // namespace
}  // namespace zov::textnorm
