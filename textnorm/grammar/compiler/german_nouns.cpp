// German nouns by gender from the German translations of the dictionary
// that also gives the Spanish ones.
#include <map>
#include <stdexcept>

#include "nouns.hpp"

namespace zov::textnorm::grammars {

namespace {

GermanNouns loadGermanNouns() {
    const std::string path = spanishDictionaryPath();
    const std::string text = readSpanishDictionary(path);
    // A translation's line: "Kapsel <n, f>", maybe numbered ("1. Dose
    // <n, f>"). Only a single capitalised word: phrases tell nothing here.
    enum Kind { kFem = 1, kMasc = 2, kNeuter = 4 };
    std::map<std::string, int> kinds;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        std::size_t at = 0;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
        if (at > 0) {
            if (line.compare(at, 2, ". ") != 0) continue;
            at += 2;
        }
        const std::size_t tag = line.find(" <n, ", at);
        if (tag == std::string::npos || line.size() < tag + 7 || line[tag + 6] != '>') continue;
        const std::string word = line.substr(at, tag - at);
        const unsigned char first = static_cast<unsigned char>(word.empty() ? 0 : word[0]);
        const bool capital = (first >= 'A' && first <= 'Z') || word.rfind("Ä", 0) == 0 || word.rfind("Ö", 0) == 0 || word.rfind("Ü", 0) == 0;
        if (!capital || word.find_first_of(" -.,()") != std::string::npos) continue;
        kinds[word] |= line[tag + 5] == 'f' ? kFem : line[tag + 5] == 'm' ? kMasc : kNeuter;
    }
    GermanNouns out;
    for (const auto& [word, k] : kinds) {
        if (k == kFem) out.feminine.push_back(word);
        else if (!(k & kFem)) out.other.push_back(word);
        if (k == kMasc) out.masculine.push_back(word);
    }
    if (out.feminine.empty() || out.other.empty())
        throw std::runtime_error("the dictionary " + path + " marks no German noun's gender (expected lines such as \"Kapsel <n, f>\")");
    return out;
}

}  // namespace

const GermanNouns& germanNouns() {
    static const GermanNouns nouns = loadGermanNouns();
    return nouns;
}

}  // namespace zov::textnorm::grammars
