#pragma once
// A models root whose "kokoro" folder holds the G2P stand-ins answering a
// given table of words (every other word decodes to nothing).
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/speech/tts/frontend/g2p_fixtures.hpp"

namespace zov::test::styletts2 {

using WordTable = std::map<std::string, std::vector<std::string>>;

// `variant` as the G2P stand-ins take it ("fail": every word throws).
inline void writeG2PFolder(const std::filesystem::path& root, const WordTable& words, const std::string& variant = "") {
    using Json = nlohmann::json;
    Json graphemeToId = Json::object(), graphemes = Json::object(), idToPhoneme = Json::object();
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'-";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        const std::string c(1, alphabet[i]);
        graphemeToId[c] = 100 + i;
        graphemes[std::to_string(100 + i)] = c;
    }
    std::map<std::string, int> phonemeIds;
    Json table = {{"graphemes", graphemes}, {"letters", Json::object()}, {"words", Json::object()},
                  {"vocab_size", 200}, {"variant", variant}};
    for (const auto& [word, phonemes] : words) {
        Json ids = Json::array();
        for (const auto& p : phonemes) {
            auto [it, added] = phonemeIds.emplace(p, 10 + int(phonemeIds.size()));
            if (added) idToPhoneme[std::to_string(it->second)] = p;
            ids.push_back(it->second);
        }
        table["words"][word] = ids;
    }
    const auto kokoro = root / "kokoro";
    g2p::writeEnglishBundles(kokoro, table);
    std::ofstream(kokoro / "g2p_vocab.json") << Json{{"grapheme_to_id", graphemeToId}, {"id_to_phoneme", idToPhoneme}}.dump();
}

}  // namespace zov::test::styletts2
