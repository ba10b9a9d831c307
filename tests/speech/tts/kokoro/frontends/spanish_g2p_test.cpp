#include "speech/tts/kokoro/frontends/spanish/spanish_g2p.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/text/text.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech {
namespace {

using SpanishG2P::Stress;

TEST(SpanishG2PWord, WordsBeforeAllophones) {
    const std::tuple<const char*, Stress, const char*> rows[] = {
        {"casa", Stress::primary, "kˈasa"},
        {"madre", Stress::primary, "mˈadɾe"},
        {"jamás", Stress::primary, "xamˈas"},
        {"camión", Stress::primary, "kamjˈon"},
        {"ciudad", Stress::primary, "θjudˈad"},
        {"país", Stress::primary, "paˈis"},
        {"reír", Stress::primary, "reˈiɾ"},
        {"ahora", Stress::primary, "aˈoɾa"},
        {"cliente", Stress::primary, "kliˈɛnte"},
        {"guerra", Stress::primary, "ɡˈera"},
        {"pingüino", Stress::primary, "pinɡwˈino"},
        {"México", Stress::primary, "mˈeksiko"},
        {"llamar", Stress::primary, "ʎamˈaɾ"},
        {"niño", Stress::primary, "nˈiɲo"},
        {"honra", Stress::primary, "ˈonra"},
        {"electrodoméstico", Stress::primary, "ˌelektɾˌodomˈestiko"},
        {"rápidamente", Stress::primary, "rˈapidamˈente"},
        {"mente", Stress::primary, "mˈɛnte"},
        {"demente", Stress::primary, "dˈemˈente"},
        {"para", Stress::secondary, "pˌaɾa"},
        {"para", Stress::none, "paɾa"},
        {"universidad", Stress::none, "unibeɾsidad"},
        {"pst", Stress::primary, "pst"},
        {"h", Stress::primary, ""},
        {"siento", Stress::primary, "sjˈɛnto"},
        {"tengo", Stress::primary, "tˈɛnɡo"},
        {"bien", Stress::primary, "bjˈen"},
        {"muy", Stress::primary, "mˈuj"},
        {"hoy", Stress::primary, "ˈoɪ"},
        {"hay", Stress::primary, "ˈI"},
        {"ley", Stress::primary, "lˈA"},
        {"reina", Stress::primary, "rˈAna"},
        {"cuidado", Stress::primary, "kwidˈado"},
        {"bueno", Stress::primary, "bwˈeno"},
        {"ping", Stress::primary, "pˈiŋ"},
        {"otro", Stress::primary, "ˈotɾo"},
        {"perla", Stress::primary, "pˈeɾla"},
        {"instante", Stress::primary, "instˈante"},
        {"riendo", Stress::primary, "riˈɛndo"},
        {"prohibir", Stress::primary, "pɾˌoibˈiɾ"},
        {"Çedille", Stress::primary, "θedˈiʎe"},
        {"straße", Stress::primary, "stɾˈae"},
    };
    for (const auto& [word, stress, expected] : rows)
        EXPECT_EQ(SpanishG2P::phonemizeWord(word, stress), expected) << word << " " << static_cast<int>(stress);
    EXPECT_EQ(SpanishG2P::foldForeign("àçöß\u00F8дé"), "acoé");
}

TEST(SpanishG2P, SentencesWithAnEmptyLexicon) {
    const std::pair<const char*, const char*> rows[] = {
        {"Hola, ¿cómo estás?", "ˈola, ¿kˈomo estˈas?"},
        {"La casa de mi madre.", "la kˈasa ðe mi mˈaðɾe."},
        {"un beso", "ˈum bˈeso"},
        {"la boca", "la βˈoka"},
        {"un gato", "ˈuŋ ɡˈato"},
        {"con gusto", "koŋ ɡˈusto"},
        {"Madrid es", "maðɾˈið ˈes"},
        {"en Madrid", "en maðɾˈid"},
        {"para ti", "pˌaɾa tˈi"},
        {"es para", "ˈes pˈaɾa"},
        {"hay que", "ˈI kˈe"},
        {"a", "ˈa"},
        {"y", "i"},
        {"yo", "ʝˈo"},
        {"«Hola»", "“ˈola”"},
        {"¡Sí!", "¡sˈi!"},
        {"(no)", "(nˈo)"},
        {"Qué—dijo", "kˈe — dˈixo"},
        {"dos-tres", "dˈos - tɾˈes"},
        {"PP", "pˌepˈe"},
        {"Q", "kˈu"},
        {"ONU", "ˈonu"},
        {"el 3 de mayo", "el ðe mˈaʝo"},
        {"l'Hospitalet", "l ˌospitalˈet"},
        {"septiembre", "sepːtjˈembɾe"},
        {"ángel", "ˈaŋxel"},
        {"de México", "de mˈeksiko"},
        {"Para, dijo", "pˈaɾa, dˈixo"},
        {"universidad", "ˌuniβˌeɾsiðˈad"},
        {"tengo", "tˈɛŋɡo"},
        {"el dedo", "el ðˈeðo"},
        {"1, 2, 3", ",,"},
        {"", ""},
        {" \t\n", ""},
        {"日本", ""},
        {"bad \xff utf", "bˈad \uFFFD ˈutf"},  // a bad byte reads as a symbol and is kept like one
    };
    for (const auto& [input, expected] : rows)
        EXPECT_EQ(SpanishG2P::phonemize(input, KokoroAneLexicon::empty()), expected) << input;
}

TEST(SpanishG2P, ExceptionLexiconForStressedWordsOnly) {
    const KokoroAneLexicon lexicon({{"boca", "bˈoka"}, {"méxico", "mˈexiko"}, {"para", "XX"}}, {}, {});
    const std::pair<const char*, const char*> rows[] = {
        {"la boca", "la βˈoka"},       // only the entry's first phone is adjusted
        {"de México", "de mˈexiko"},
        {"es para ti", "ˈes pˌaɾa tˈi"},  // a function word inside a phrase never consults the lexicon
        {"es para", "ˈes XX"},
    };
    for (const auto& [input, expected] : rows) EXPECT_EQ(SpanishG2P::phonemize(input, lexicon), expected) << input;
}

TEST(SpanishG2P, HelpersTokensAcronymsAllophones) {
    using SpanishG2P::Token;
    EXPECT_EQ(SpanishG2P::tokenize("¿Qué_es 3x?"),
              (std::vector<Token>{{"¿", false}, {"Qué", true}, {"es", true}, {"x", true}, {"?", false}}));
    const std::pair<const char*, bool> acronyms[] = {{"PP", true},  {"PSC", true},  {"B", true},     {"A", false},
                                                     {"Y", false},  {"ONU", false}, {"BBVA", false}, {"Pp", false},
                                                     {"BCDFGH", false}, {"ÑÑ", true}, {"ÇÇ", false}};
    for (const auto& [word, expected] : acronyms) EXPECT_EQ(SpanishG2P::isAcronym(word), expected) << word;
    EXPECT_EQ(SpanishG2P::spell("PP"), "pˌepˈe");
    EXPECT_EQ(SpanishG2P::applyAllophones("bˈoda", std::nullopt, false), "bˈoða");
    EXPECT_EQ(SpanishG2P::applyAllophones("bˈoda", U'a', false), "βˈoða");
    EXPECT_EQ(SpanishG2P::applyAllophones("bˈoda", U'a', true), "βˈoda");
    EXPECT_EQ(SpanishG2P::applyAllophones("obtˈeneɾ", std::nullopt, false), "obtˈeneɾ");
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈanfoɾa", std::nullopt, false), "ˈamfoɾa");
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈanka", std::nullopt, false), "ˈanka");
}

// Vowel runs after the last primary mark: the stressed syllable counted from the end.
int syllablesFromStress(const std::string& phonemes) {
    static const std::u32string vowels = U"aeiouɛɔəɪʊIAWOYɐæ";
    const std::u32string p = text::toUtf32(phonemes);
    const auto mark = p.rfind(U'ˈ');
    if (mark == std::u32string::npos) return -1;
    int runs = 0;
    bool inRun = false;
    for (std::size_t i = mark + 1; i < p.size(); ++i) {
        const bool v = vowels.find(p[i]) != std::u32string::npos;
        if (v && !inRun) ++runs;
        inRun = v;
    }
    return runs;
}

TEST(SpanishG2P, StressedSyllableAgreesWithEspeakOnTheSpanishWordList) {
    std::ifstream in("/usr/share/dict/spanish");
    ASSERT_TRUE(in) << "wspanish missing";
    std::vector<std::string> all;
    const std::string letters = "abcdefghijklmnopqrstuvwxyzáéíóúüñ";
    for (std::string w; std::getline(in, w);) {
        bool plain = text::graphemeCount(w) >= 2;
        for (const auto& c : text::graphemes(w)) plain = plain && letters.find(c) != std::string::npos;
        if (plain) all.push_back(w);
    }
    ASSERT_GT(all.size(), 20000u);
    std::vector<std::string> sample;
    for (std::size_t i = 0; i < all.size() && sample.size() < 2000; i += all.size() / 2000) sample.push_back(all[i]);

    test::ScratchFolder dir("es");
    std::string listing;
    for (const auto& w : sample) listing += w + ".\n";
    const auto file = dir.write("words.txt", listing);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen((test_support::espeakNg() + " -q --ipa -v es -f '" + file.string() + "' 2>/dev/null").c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::vector<std::string> reference;
    std::string line;
    for (int ch; (ch = fgetc(pipe.get())) != EOF;) {
        if (ch == '\n') {
            reference.push_back(text::trim(line));
            line.clear();
        } else {
            line.push_back(static_cast<char>(ch));
        }
    }
    ASSERT_EQ(reference.size(), sample.size());

    std::size_t agreed = 0;
    std::string disagreements;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const std::string ours = SpanishG2P::phonemize(sample[i], KokoroAneLexicon::empty());
        if (syllablesFromStress(ours) == syllablesFromStress(reference[i])) ++agreed;
        else disagreements += "  " + sample[i] + ": " + ours + " / espeak " + reference[i] + "\n";
    }
    const double share = static_cast<double>(agreed) / static_cast<double>(sample.size());
    EXPECT_GE(share, 0.95) << disagreements;
    RecordProperty("agreement", std::to_string(share));
    std::printf("stress agreement with espeak-ng: %zu of %zu\n%s", agreed, sample.size(), disagreements.c_str());
}

}  // namespace
}  // namespace zov::speech
