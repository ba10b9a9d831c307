#include "speech/tts/kokoro/frontends/french/french_g2p.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/french/french_phonology.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech {
namespace {

namespace FP = FrenchPhonology;
using FP::Pronunciation;
using FP::Stress;

TEST(FrenchPhonologyWord, StressVowelAndVowelStart) {
    const std::pair<const char*, std::optional<std::size_t>> rows[] = {
        {"samədi", 5}, {"pətit", 3}, {"lə", 1}, {"pst", std::nullopt}, {"ə", 0}};
    for (const auto& [p, at] : rows) EXPECT_EQ(FP::lastVowelIndex(text::toUtf32(p)), at) << p;

    const std::pair<const char*, bool> starts[] = {{"ˈami", true}, {"wazo", true}, {"jø", true}, {"ˌlə", false},
                                                   {"", false},     {"ˈˌ", false},   {"ɔ̃", true}};
    for (const auto& [p, expected] : starts) EXPECT_EQ(FP::startsWithVowel(p), expected) << p;

    EXPECT_EQ(FP::allMatches("belle tresse", "e(ll|ss)"), (std::vector<std::string>{"ll", "ss"}));
    EXPECT_EQ(FP::allMatches("ab", "a(x)?"), std::vector<std::string>{});
}

TEST(FrenchPhonologyWord, SpellingGuidedAdjustment) {
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"absent", "apsɑ̃", "absɑ̃"},   {"belle", "bel", "bɛl"},      {"petit", "pti", "pəti"},
        {"dessus", "dsy", "dsy"},      {"cela", "sla", "sla"},       {"heureux", "œʁø", "øʁø"},
        {"neutre", "nœtʁ", "nøtʁ"},    {"œuvre", "œvʁ", "œvʁ"},      {"parfum", "paʁfœ̃", "paʁfœ̃"},
        {"poli", "pɔli", "poli"},      {"porter", "pɔʁte", "pɔʁte"}, {"donner", "dɔne", "dɔne"},
        {"comme", "kɔm", "kɔm"},       {"samedi", "samədi", "samdi"}, {"montagne", "mɔ̃taɲ", "mɔ̃tanj"},
        {"ligne", "liɲ", "liɲ"},       {"oublier", "ublije", "ublie"}, {"côte", "kot", "koːt"},
        {"haricot", "ʼaʁiko", "aʁiko"}, {"lesamis", "lez‿ami", "lezami"}, {"gare", "gaʁ", "ɡaʁ"},
        {"lui", "lɥi", "lyi"},         {"terre", "teʁ", "tɛʁ"},       {"agneau", "aɲo", "anjo"},
    };
    for (const auto& [word, in, out] : rows) EXPECT_EQ(FP::mapToEspeak(in, word), out) << word;
}

TEST(FrenchPhonologyWord, LiaisonConsonant) {
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"les", "le", "lez"},           {"six", "sis", "siz"},          {"six", "sˈis", "sˈiz"},
        {"neuf", "nœf", "nœv"},         {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},       {"un", "œ̃", "œ̃n"},
        {"bon", "bɔn", "bɔn"},          {"trop", "tʁo", "tʁop"},        {"paris", "paʁi", "paʁi"},
        {"chantent", "ʃɑ̃t", "ʃɑ̃tt"},     {"souvent", "suvɑ̃", "suvɑ̃"},     {"chaises", "ʃɛz", "ʃɛzz"},
        {"", "", ""},                   {"nous", "nu", "nuz"},          {"avait", "avɛ", "avɛt"},
        {"sept", "sɛt", "sɛt"},         {"beaucoup", "bokˈu", "bokˈup"}, {"chez", "ʃe", "ʃez"},
        {"qu'il", "kil", "kil"},        {"mots", "mo", "moz"},
    };
    for (const auto& [word, in, out] : rows) EXPECT_EQ(FP::applyLiaison(word, in), out) << word;
}

// A lookup over a small table: "=" marks a lexicon entry, anything else a
// citation/model phoneme text.
FP::Lookup tableLookup(std::map<std::string, std::string> table, std::vector<std::string>* asked = nullptr) {
    return [table = std::move(table), asked](const std::string& word) -> std::optional<Pronunciation> {
        if (asked) asked->push_back(word);
        const auto it = table.find(word);
        if (it == table.end()) return std::nullopt;
        if (it->second.rfind("=", 0) == 0) return Pronunciation::lexiconEntry(it->second.substr(1), false);
        return Pronunciation::ipa(it->second);
    };
}

TEST(FrenchPhonology, SentencesThroughTheEngine) {
    const auto lookup = tableLookup({{"les", "=le"},       {"amis", "=ami"},       {"ami", "=ami"},
                                     {"il", "=il"},         {"a", "=a"},            {"chat", "=ʃa"},
                                     {"le", "=lə"},         {"dans", "=dˈɑ̃"},       {"la", "=la"},
                                     {"bonjour", "=bɔ̃ʒˈuʁ"}, {"aujourd", "=oʒuʁd"}, {"hui", "=ɥi"},
                                     {"onu", "=ɔny"},       {"vient", "=vjɛ̃"},      {"va", "=va"}});
    const auto noEntries = [](const std::string&) { return false; };
    const std::pair<const char*, const char*> rows[] = {
        {"Tout le monde", "tulmˈɔ̃d"},
        {"Est-ce que", "ɛs kə"},
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"B", "bˈe"},
        {"ONU", "ɔnˈy"},
        {"qu'il vient", "kil vjˈɛ̃"},
        {"qu’il", "kˈil"},
        {"l' ami", "l amˈi"},
        {"a-t-il", "atil"},
        {"les", "lˈe"},
        {"les amis", "lez amˈi"},
        {"les, amis", "lˈe, amˈi"},
        {"le 3 chat", "lə ʃˈa"},
        {"le_chat", "lə ʃˈa"},
        {"le chat42.", "lə ʃˈa."},
        {"«le chat»", "“lə ʃˈa”"},
        {"le chat ( la )", "lə ʃˈa ( lˈa )"},
        {"bonjour", "bɔ̃ʒˈuʁ"},
        {"dans la", "dɑ̃ lˈa"},
        {"le xyz chat", "lə ʃˈa"},
        {"aujourd'hui", "oʒuʁdɥˈi"},
        {"va-t-il", "vˈatil"},
        {"", ""},
        {" \n ", ""},
    };
    for (const auto& [input, expected] : rows) EXPECT_EQ(FP::phonemize(input, noEntries, lookup), expected) << input;

    // With the whole elided form in the lexicon it is looked up whole.
    const auto whole = tableLookup({{"aujourd'hui", "=oʒuʁdɥˈi"}});
    EXPECT_EQ(FP::phonemize("aujourd'hui", [](const std::string& w) { return w == "aujourd'hui"; }, whole), "oʒuʁdɥˈi");
}

TEST(FrenchPhonology, TokensAcronymsAndLookup) {
    EXPECT_EQ(FP::tokenize("l' ami-e, 3x aujourd'hui'"),
              (std::vector<FP::Token>{{"l'", true, false},
                                      {"ami-e", true, true},
                                      {",", false, false},
                                      {"x", true, true},
                                      {"aujourd'hui'", true, true}}));
    const std::pair<const char*, bool> acronyms[] = {{"SNCF", true}, {"B", true},  {"A", false},     {"Y", false},
                                                     {"ONU", false}, {"Sncf", false}, {"BCDFGH", false}, {"É", false},
                                                     {"TGV", true},  {"42", false}};
    for (const auto& [token, expected] : acronyms) EXPECT_EQ(FP::isSpelledAcronym(token), expected) << token;

    KokoroAneLexicon lexicon({{"est", "ˈɛ"}, {"haricot", "aʁiko"}}, {}, {"haricot"});
    EXPECT_EQ(FP::lookup("est", lexicon), Pronunciation::ipa("ɛ"));  // the citation table wins
    EXPECT_EQ(FP::lookup("haricot", lexicon), Pronunciation::lexiconEntry("aʁiko", true));
    EXPECT_EQ(FP::lookup("chat", lexicon), std::nullopt);
}

struct CountingFallback {
    std::map<std::string, std::string> answers;
    std::string failOn;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

    FrenchG2P::Fallback fn() const {
        return [answers = answers, failOn = failOn, asked = asked](const std::string& w) -> std::optional<std::string> {
            asked->push_back(w);
            if (w == failOn) throw std::runtime_error("model failed on " + w);
            const auto it = answers.find(w);
            if (it == answers.end()) return std::nullopt;
            return it->second;
        };
    }
};

TEST(FrenchG2P, FallbackAskedOncePerWordAndOnlyForUnknownLetterWords) {
    KokoroAneLexicon lexicon({{"les", "le"}, {"chat", "ʃa"}, {"le", "lə"}}, {}, {});
    CountingFallback model;
    model.answers = {{"chien", "ʃjɛ̃"}, {"hui", "ɥi"}, {"haricots", "ʼaʁiko"}};
    FrenchG2P g2p(lexicon, model.fn());

    EXPECT_EQ(g2p.phonemize("le chat"), "lə ʃˈa");
    EXPECT_TRUE(model.asked->empty());
    EXPECT_EQ(g2p.phonemize(""), "");
    EXPECT_EQ(g2p.phonemize("12 34"), "");
    EXPECT_TRUE(model.asked->empty());

    EXPECT_EQ(g2p.phonemize("chien le chien xyzzy"), "ʃjˈɛ̃ lə ʃjˈɛ̃");
    EXPECT_EQ(g2p.phonemize("le chien, xyzzy"), "lə ʃjˈɛ̃,");
    EXPECT_EQ(*model.asked, (std::vector<std::string>{"chien", "xyzzy"}));
    EXPECT_EQ(g2p.cachedAnswer("xyzzy"), "");

    // Never sent whole: the pieces of an elided form go one by one.
    model.asked->clear();
    EXPECT_EQ(g2p.phonemize("aujourd'hui"), "yˈi");
    EXPECT_EQ(*model.asked, (std::vector<std::string>{"aujourd", "hui"}));

    // A leading aspirated-h mark blocks liaison and never reaches the output.
    EXPECT_EQ(g2p.phonemize("les haricots"), "le aʁikˈo");
}

TEST(FrenchG2P, FallbackFailureEndsTheCallButKeepsEarlierAnswers) {
    CountingFallback model;
    model.answers = {{"un", "x"}, {"premier", "pʁəmje"}, {"troisième", "tʁwazjɛm"}, {"second", "səɡɔ̃"}};
    model.failOn = "second";
    FrenchG2P g2p(KokoroAneLexicon::empty(), model.fn());
    EXPECT_THROW(g2p.phonemize("premier second troisième"), std::runtime_error);
    EXPECT_EQ(g2p.cachedAnswer("premier"), "pʁəmje");
    EXPECT_EQ(g2p.cachedAnswer("troisième"), std::nullopt);

    model.asked->clear();
    EXPECT_THROW(g2p.phonemize("premier second"), std::runtime_error);
    EXPECT_EQ(*model.asked, std::vector<std::string>{"second"});
}

TEST(FrenchG2P, OddInputDoesNotBreakTheEngine) {
    CountingFallback model;
    FrenchG2P g2p(KokoroAneLexicon({{"les", "le"}, {"amis", "ami"}}, {}, {}), model.fn());
    const std::string out = g2p.phonemize("les \xff amis\xc3");
    EXPECT_TRUE(text::isValidUtf8(out));
    EXPECT_EQ(out, "le \xEF\xBF\xBD amˈi\xEF\xBF\xBD");  // a stray symbol blocks liaison like punctuation
}

std::string espeakFrench(const std::string& input) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen((test_support::espeakNg() + " -q --ipa -v fr '" + input + "' 2>/dev/null").c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    for (int ch; (ch = fgetc(pipe.get())) != EOF;) out.push_back(static_cast<char>(ch));
    return text::trim(out);
}

TEST(FrenchG2P, LiaisonBeforeVowelAndAspiratedHAgreesWithEspeak) {
    test::ScratchFolder dir("fr");
    const auto file = dir.write("fr_lexicon_cache.json", R"({"lower": {"les": ["l", "e"], "haricots": ["a", "ʁ", "i", "k", "o"]},
                                                             "hAspire": ["haricots"]})");
    // The word model is espeak-ng asked one word at a time, its marks removed.
    auto fallback = [](const std::string& word) -> std::optional<std::string> {
        std::string p = FP::stripStress(espeakFrench(word));
        std::erase_if(p, [](char c) { return c == '-' || c == ' '; });
        if (p.empty()) return std::nullopt;
        return p;
    };
    FrenchG2P g2p(KokoroAneLexicon(file), fallback);
    const std::pair<const char*, bool> rows[] = {{"les amis", true}, {"les haricots", false}};
    for (const auto& [phrase, links] : rows) {
        const std::string reference = espeakFrench(phrase);
        ASSERT_FALSE(reference.empty()) << "espeak-ng missing";
        EXPECT_EQ(reference.find('z') != std::string::npos, links) << reference;
        const std::string ours = g2p.phonemize(phrase);
        EXPECT_EQ(ours.rfind(links ? "lez " : "le ", 0), 0u) << ours;
    }
}

}  // namespace
}  // namespace zov::speech
