// Spanish nouns by gender from the dictionary named by ZOV_SPANISH_DICTIONARY,
// with the plurals made from them, for counts that agree with their noun.
#include "nouns.hpp"

#include <zlib.h>

#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

namespace zov::textnorm::grammars {

namespace {

bool hasEnding(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The vowels with and without their accent, as UTF-8.
const std::vector<std::pair<std::string, std::string>> kSpanishAccents{{"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}};

bool hasWrittenAccent(const std::string& w) {
    for (const auto& [acute, plain] : kSpanishAccents)
        if (w.find(acute) != std::string::npos) return true;
    return false;
}

// "canción" -> "cancion": the last syllable loses its written accent when
// the plural adds one.
std::string dropLastAccent(const std::string& w) {
    for (std::size_t i = w.size(); i-- > 0;)
        for (const auto& [acute, plain] : kSpanishAccents)
            if (w.compare(i, acute.size(), acute) == 0) return w.substr(0, i) + plain + w.substr(i + acute.size());
    return w;
}

bool isSpanishVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }
bool isStrongVowel(char c) { return c == 'a' || c == 'e' || c == 'o'; }

// "examen" -> "exámen": the vowel that carries the stress of a word without
// a written accent that ends in "n" or "s" (the one before last), written,
// for a plural that moves it a syllable further from the end.
std::string accentOneBeforeLast(const std::string& w) {
    // Vowel groups (one per syllable) as [begin, end) positions of plain ASCII vowels.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t i = 0; i < w.size();) {
        if (!isSpanishVowel(w[i])) { ++i; continue; }
        std::size_t j = i + 1;
        // Two strong vowels are two syllables; a weak one joins its neighbour.
        while (j < w.size() && isSpanishVowel(w[j]) && !(isStrongVowel(w[j]) && isStrongVowel(w[j - 1]))) ++j;
        groups.emplace_back(i, j);
        i = j;
    }
    if (groups.size() < 2) return w;
    const auto [b, e] = groups[groups.size() - 2];
    // The accent falls on the strong vowel of the group, else its last.
    std::size_t at = e - 1;
    for (std::size_t k = b; k < e; ++k)
        if (isStrongVowel(w[k])) at = k;
    for (const auto& [acute, plain] : kSpanishAccents)
        if (w[at] == plain[0]) return w.substr(0, at) + acute + w.substr(at + 1);
    return w;
}

}  // namespace

std::vector<std::string> spanishPlurals(const std::string& w) {
    if (w.empty()) return {};
    const char last = w.back();
    // A stressed "í" or "ú" takes either ending ("esquís", "esquíes").
    if (hasEnding(w, "í") || hasEnding(w, "ú")) return {w + "s", w + "es"};
    if (hasEnding(w, "á") || hasEnding(w, "é") || hasEnding(w, "ó") || isSpanishVowel(last)) return {w + "s"};
    if (last == 'z') return {w.substr(0, w.size() - 1) + "ces"};
    if (last == 'y') return {w + "es"};
    // A word of more than one syllable ending in an unstressed "s" or "x"
    // stays as it is ("crisis", "lunes", "tórax").
    if (last == 's' || last == 'x') {
        int vowels = 0;
        for (char c : w) vowels += isSpanishVowel(c) ? 1 : 0;
        if (hasWrittenAccent(w)) {
            // "autobús" -> "autobuses"; a written "í" or "ú" after a vowel
            // marks two syllables and stays ("país" -> "países").
            const std::string stem = w.substr(0, w.size() - 1);
            const bool hiatus = (hasEnding(stem, "í") || hasEnding(stem, "ú")) && stem.size() > 2 && isSpanishVowel(stem[stem.size() - 3]);
            if (hiatus) return {w + "es"};
            if (hasEnding(stem, "á") || hasEnding(stem, "é") || hasEnding(stem, "ó") || hasEnding(stem, "í") || hasEnding(stem, "ú"))
                return {dropLastAccent(w) + "es"};
            return {w};
        }
        return vowels > 1 ? std::vector<std::string>{w} : std::vector<std::string>{w + "es"};
    }
    // The last syllable stressed and written so loses its accent
    // ("canción" -> "canciones", "francés" -> "franceses"), unless it marks
    // two syllables ("baúl" -> "baúles", "raíz" above).
    const std::string stem = w.substr(0, w.size() - 1);
    for (const char* v : {"á", "é", "ó", "í", "ú"})
        if (hasEnding(stem, v)) {
            const bool hiatus = (std::string(v) == "í" || std::string(v) == "ú") && stem.size() > 2 &&
                                isSpanishVowel(stem[stem.size() - 3]);
            return {(hiatus ? w : dropLastAccent(w)) + "es"};
        }
    // A word without an accent ending in "n" is stressed on the syllable
    // before last, which the plural writes ("examen" -> "exámenes").
    if (last == 'n' && !hasWrittenAccent(w)) return {accentOneBeforeLast(w) + "es"};
    return {w + "es"};
}

std::string spanishDictionaryPath() {
    const char* env = std::getenv("ZOV_SPANISH_DICTIONARY");
    return env && *env ? env : "/usr/share/dictd/freedict-spa-deu.dict.dz";
}

std::string readSpanishDictionary(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot read the Spanish dictionary " + path +
                                 " (the gender of Spanish nouns comes from it: install dict-freedict-spa-deu, as scripts/setup does)");
    std::string text;
    char buf[1 << 16];
    int got;
    while ((got = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(got));
    const bool failed = got < 0;
    gzclose(f);
    if (failed) throw std::runtime_error("cannot read the Spanish dictionary " + path + ": not a gzip file");
    return text;
}

namespace {

SpanishWords loadSpanishWords() {
    const std::string path = spanishDictionaryPath();
    const std::string text = readSpanishDictionary(path);
    // A headword's line: "casa /ˈkasa/ <n, f>", several joined by ", ";
    // the translations below it are indented or carry no pronunciation.
    enum Kind { kFem = 1, kMasc = 2, kFemPlural = 4, kMascPlural = 8 };
    std::map<std::string, int> kinds;
    std::set<std::string> verbs;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t slash = line.find(" /", at);
            if (slash == std::string::npos) break;
            const std::size_t close = line.find("/ <", slash + 2);
            if (close == std::string::npos) break;
            const std::size_t tagEnd = line.find('>', close);
            if (tagEnd == std::string::npos) break;
            const std::string word = line.substr(at, slash - at);
            const std::string tag = line.substr(close + 3, tagEnd - close - 3);
            int k = 0;
            if (tag == "n, f") k = kFem;
            else if (tag == "n, m") k = kMasc;
            else if (tag == "n, m, f") k = kFem | kMasc;
            else if (tag == "n, f, pl") k = kFemPlural;
            else if (tag == "n, m, pl") k = kMascPlural;
            // One word of small letters: names and phrases tell nothing here.
            const bool single = !word.empty() && word.find(' ') == std::string::npos && word[0] >= 'a' && word[0] <= 'z';
            if (k && single) kinds[word] |= k;
            if (tag == "v" && single) verbs.insert(word);
            at = tagEnd + 1;
            if (line.compare(at, 2, ", ") != 0) break;
            at += 2;
        }
    }
    SpanishWords out;
    for (const auto& [word, k] : kinds) {
        std::vector<std::string> forms;
        if (k & (kFem | kMasc)) {
            forms.push_back(word);
            for (auto& p : spanishPlurals(word)) forms.push_back(p);
        }
        if (k & (kFemPlural | kMascPlural)) forms.push_back(word);
        // A noun of persons in "-ista" names men and women alike
        // ("especialista"); the masculine stands for both.
        const bool onlyFeminine = (k & (kFem | kFemPlural)) && !(k & (kMasc | kMascPlural)) && !hasEnding(word, "ista");
        for (auto& f : forms) (onlyFeminine ? out.feminine : out.masculine).push_back(f);
    }
    out.verbs.assign(verbs.begin(), verbs.end());
    if (out.feminine.empty() || out.masculine.empty())
        throw std::runtime_error("the Spanish dictionary " + path + " marks no noun's gender (expected lines such as \"casa /ˈkasa/ <n, f>\")");
    return out;
}

}  // namespace

const SpanishWords& spanishWords() {
    static const SpanishWords words = loadSpanishWords();
    return words;
}

}  // namespace zov::textnorm::grammars
