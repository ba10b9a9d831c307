#pragma once
// An English lexicon made from the CMU dictionary of pocketsphinx-en-us, its
// ARPAbet mapped to the model's phoneme symbols (a stress mark before the
// vowel when the dictionary gives one).
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "speech/tts/frontend/lexicon_asset_cache.hpp"

namespace zov::test {

inline const char* cmuDictionaryPath() { return "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"; }

// ARPAbet phone (stress digit included) to tokens of the model's alphabet.
inline std::vector<std::string> arpabetToTokens(const std::string& phone) {
    static const std::map<std::string, std::string> consonants = {
        {"B", "b"}, {"CH", "ʧ"}, {"D", "d"},  {"DH", "ð"}, {"F", "f"},  {"G", "ɡ"},  {"HH", "h"}, {"JH", "ʤ"},
        {"K", "k"}, {"L", "l"},  {"M", "m"},  {"N", "n"},  {"NG", "ŋ"}, {"P", "p"},  {"R", "ɹ"},  {"S", "s"},
        {"SH", "ʃ"}, {"T", "t"}, {"TH", "θ"}, {"V", "v"},  {"W", "w"},  {"Y", "j"},  {"Z", "z"},  {"ZH", "ʒ"}};
    static const std::map<std::string, std::vector<std::string>> vowels = {
        {"AA", {"ɑ"}}, {"AE", {"æ"}}, {"AO", {"ɔ"}}, {"AW", {"W"}}, {"AY", {"I"}}, {"EH", {"ɛ"}}, {"EY", {"A"}},
        {"IH", {"ɪ"}}, {"IY", {"i"}}, {"OW", {"O"}}, {"OY", {"Y"}}, {"UH", {"ʊ"}}, {"UW", {"u"}}};
    if (auto c = consonants.find(phone); c != consonants.end()) return {c->second};
    // This copy of the dictionary carries no stress digits; others do.
    if (phone.size() < 2) return {};
    const std::string base = phone.substr(0, 2);
    const char stress = phone.size() > 2 ? phone[2] : '1';
    std::vector<std::string> out;
    if (stress == '1' && phone.size() > 2) out.push_back("ˈ");
    if (stress == '2') out.push_back("ˌ");
    if (base == "AH") out.push_back(stress == '0' ? "ə" : "ʌ");
    else if (base == "ER") {
        out.push_back(stress == '0' ? "ə" : "ɜ");
        out.push_back("ɹ");
    } else if (auto v = vowels.find(base); v != vowels.end()) {
        out.insert(out.end(), v->second.begin(), v->second.end());
    } else {
        return {};
    }
    return out;
}

struct CmuEntry {
    std::string word;
    std::vector<std::string> phones;  // ARPAbet
};

// First pronunciation of every word made of letters and apostrophes.
inline std::vector<CmuEntry> cmuEntries() {
    std::ifstream in(cmuDictionaryPath());
    std::vector<CmuEntry> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        CmuEntry e;
        fields >> e.word;
        if (e.word.empty() || e.word.find_first_not_of("abcdefghijklmnopqrstuvwxyz'") != std::string::npos) continue;
        for (std::string p; fields >> p;) e.phones.push_back(p);
        out.push_back(std::move(e));
    }
    return out;
}

inline std::vector<std::string> toTokens(const std::vector<std::string>& phones) {
    std::vector<std::string> tokens;
    for (const auto& p : phones) {
        auto t = arpabetToTokens(p);
        tokens.insert(tokens.end(), t.begin(), t.end());
    }
    return tokens;
}

}  // namespace zov::test
